#!/usr/bin/env python3
"""Builds the add-in package a configuration stores as a common template.

    package.py OUT.zip OS:ARCH:FILE [OS:ARCH:FILE ...]

Each OS:ARCH:FILE is one built library, e.g. Windows:i386:build/V8Uzi.dll. The archive holds every
library under a name of its own (V8Uzi_<OS>_<ARCH> plus the library's extension) and MANIFEST.XML, which
tells the platform which file to load on which system. A library that is missing, or that is not a
library of the stated system and architecture, stops the packaging with a message and exit code 1.
"""
import os
import struct
import sys
import zipfile
from xml.sax.saxutils import quoteattr

BUNDLE_NS = "http://v8.1c.ru/8.2/addin/bundle"
BASE_NAME = "V8Uzi"

# What the platform accepts, and what the file has to be for it: binary format, machine, extension.
TARGETS = {
    ("Windows", "i386"): ("pe", 0x014C, ".dll"),
    ("Windows", "x86_64"): ("pe", 0x8664, ".dll"),
    ("Linux", "i386"): ("elf", 3, ".so"),
    ("Linux", "x86_64"): ("elf", 62, ".so"),
}

PE_DLL_FLAG = 0x2000  # IMAGE_FILE_DLL
ELF_SHARED_OBJECT = 3  # ET_DYN
ELF_INTERPRETER = 3  # PT_INTERP: a position-independent program is ET_DYN too, but asks for a loader


def elf_asks_for_loader(data):
    """True when the ELF image names a program interpreter: a program, not a library."""
    wide = data[4] == 2
    if len(data) < (64 if wide else 52):
        return True
    phoff = struct.unpack_from("<Q" if wide else "<I", data, 32 if wide else 28)[0]
    entsize, count = struct.unpack_from("<HH", data, 54 if wide else 42)
    for i in range(count):
        at = phoff + i * entsize
        if at + 4 > len(data):
            return True
        if struct.unpack_from("<I", data, at)[0] == ELF_INTERPRETER:
            return True
    return False


class PackageError(Exception):
    pass


def library_kind(data):
    """(format, machine) of a shared library image, or None when the bytes are no such library."""
    if data[:2] == b"MZ" and len(data) >= 0x40:
        (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe_offset : pe_offset + 4] != b"PE\0\0" or len(data) < pe_offset + 24:
            return None
        machine, _, _, _, _, _, flags = struct.unpack_from("<HHIIIHH", data, pe_offset + 4)
        return ("pe", machine) if flags & PE_DLL_FLAG else None
    if data[:4] == b"\x7fELF" and len(data) >= 20:
        file_type, machine = struct.unpack_from("<HH", data, 16)
        if file_type != ELF_SHARED_OBJECT or elf_asks_for_loader(data):
            return None
        return ("elf", machine)
    return None


def archive_name(os_name, arch):
    return f"{BASE_NAME}_{os_name}_{arch}{TARGETS[(os_name, arch)][2]}"


def parse_component(text):
    parts = text.split(":", 2)
    if len(parts) != 3 or not all(parts):
        raise PackageError(f"'{text}' is not OS:ARCH:FILE")
    os_name, arch, path = parts
    if (os_name, arch) not in TARGETS:
        known = ", ".join(f"{o}:{a}" for o, a in TARGETS)
        raise PackageError(f"{os_name}:{arch} is not a system the package knows ({known})")
    return os_name, arch, path


def manifest(components):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', f"<bundle xmlns={quoteattr(BUNDLE_NS)}>"]
    for os_name, arch, _ in components:
        lines.append(
            f"  <component os={quoteattr(os_name)} path={quoteattr(archive_name(os_name, arch))}"
            f' type="native" arch={quoteattr(arch)}/>'
        )
    lines.append("</bundle>")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def read_library(os_name, arch, path):
    if not os.path.isfile(path):
        raise PackageError(f"{path} is missing (the {os_name} {arch} library; build it first)")
    with open(path, "rb") as f:
        data = f.read()
    fmt, machine, _ = TARGETS[(os_name, arch)]
    if library_kind(data) != (fmt, machine):
        raise PackageError(f"{path} is not a {os_name} {arch} shared library")
    return data


def stored(name, data, archive):
    # Fixed dates keep the archive the same from one build to the next.
    info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    archive.writestr(info, data)


def build(out_path, components):
    if not components:
        raise PackageError("no library to package")
    seen = set()
    for os_name, arch, _ in components:
        if (os_name, arch) in seen:
            raise PackageError(f"{os_name}:{arch} is given twice")
        seen.add((os_name, arch))
    libraries = [(archive_name(o, a), read_library(o, a, p)) for o, a, p in components]
    partial = out_path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        stored("MANIFEST.XML", manifest(components), archive)
        for name, data in libraries:
            stored(name, data, archive)
    os.replace(partial, out_path)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        build(argv[1], [parse_component(c) for c in argv[2:]])
    except PackageError as e:
        print(f"package: {e}", file=sys.stderr)
        return 1
    print(f"package: {argv[1]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
