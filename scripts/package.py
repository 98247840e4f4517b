#!/usr/bin/env python3
"""Builds the add-in package a configuration stores as a common template.

    package.py OUT_DIR OS:ARCH:FILE [OS:ARCH:FILE ...]

Writes OUT_DIR/V8Uzi-<version>.zip, the version being the VERSION file's, and prints its path. Each
OS:ARCH:FILE is one built library, e.g. Windows:i386:build/V8Uzi.dll. The archive holds every library
under a name of its own (V8Uzi_<OS>_<ARCH> plus the library's extension) and MANIFEST.XML, which tells the
platform which file to load on which system and names the bundle's version. A library that is missing,
that is not a library of the stated system and architecture, or that states another version (a stale
build) stops the packaging with a message and exit code 1.
"""
import os
import re
import struct
import sys
import zipfile
from xml.sax.saxutils import quoteattr

BUNDLE_NS = "http://v8.1c.ru/8.2/addin/bundle"
BASE_NAME = "V8Uzi"
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VERSION_FILE = os.path.join(ROOT, "VERSION")
VERSION_SECTION = b".v8uzi_version"
FIXED_INFO_SIGNATURE = struct.pack("<I", 0xFEEF04BD)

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


def read_version(path=VERSION_FILE):
    with open(path, encoding="ascii") as f:
        text = f.read().strip()
    if not re.fullmatch(r"\d+\.\d+\.\d+", text):
        raise PackageError(f"{path} must hold MAJOR.MINOR.PATCH, not '{text}'")
    return text


def package_name(version):
    return f"{BASE_NAME}-{version}.zip"


def pe_version(data):
    """MAJOR.MINOR.PATCH.BUILD of a PE image's fixed version information, or None."""
    at = data.find(FIXED_INFO_SIGNATURE)
    if at < 0 or at + 16 > len(data):
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"


def elf_version(data):
    """The text of an ELF image's version section, or None."""
    wide = data[4] == 2
    word = "<Q" if wide else "<I"
    try:
        table = struct.unpack_from(word, data, 40 if wide else 32)[0]
        entsize, count, names_index = struct.unpack_from("<HHH", data, 58 if wide else 46)
        header = lambda i: table + i * entsize  # noqa: E731
        names = struct.unpack_from(word, data, header(names_index) + (24 if wide else 16))[0]
        for i in range(count):
            name_at = names + struct.unpack_from("<I", data, header(i))[0]
            if data[name_at : name_at + len(VERSION_SECTION) + 1] != VERSION_SECTION + b"\0":
                continue
            offset = struct.unpack_from(word, data, header(i) + (24 if wide else 16))[0]
            size = struct.unpack_from(word, data, header(i) + (32 if wide else 20))[0]
            return data[offset : offset + size].split(b"\0")[0].decode("ascii", "replace")
    except struct.error:
        return None
    return None


def library_version(data):
    """The version a library states, in the VERSION file's form (a PE's fourth number must be 0)."""
    if data[:2] == b"MZ":
        found = pe_version(data)
        return found[: -len(".0")] if found and found.endswith(".0") else found
    return elf_version(data)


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


def manifest(components, version):
    lines = [
        '<?xml version="1.0" encoding="UTF-8"?>',
        f"<bundle xmlns={quoteattr(BUNDLE_NS)} name={quoteattr(BASE_NAME)} version={quoteattr(version)}>",
    ]
    for os_name, arch, _ in components:
        lines.append(
            f"  <component os={quoteattr(os_name)} path={quoteattr(archive_name(os_name, arch))}"
            f' type="native" arch={quoteattr(arch)}/>'
        )
    lines.append("</bundle>")
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def read_library(os_name, arch, path, version):
    if not os.path.isfile(path):
        raise PackageError(f"{path} is missing (the {os_name} {arch} library; build it first)")
    with open(path, "rb") as f:
        data = f.read()
    fmt, machine, _ = TARGETS[(os_name, arch)]
    if library_kind(data) != (fmt, machine):
        raise PackageError(f"{path} is not a {os_name} {arch} shared library")
    stated = library_version(data)
    if stated != version:
        raise PackageError(f"{path} states version {stated or 'none'}, not {version} (rebuild it)")
    return data


def stored(name, data, archive):
    # Fixed dates keep the archive the same from one build to the next.
    info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    info.external_attr = 0o644 << 16
    archive.writestr(info, data)


def build(out_dir, components, version):
    """Writes the package into out_dir; gives its path."""
    if not components:
        raise PackageError("no library to package")
    if not os.path.isdir(out_dir):
        raise PackageError(f"{out_dir} is not a folder")
    out_path = os.path.join(out_dir, package_name(version))
    seen = set()
    for os_name, arch, _ in components:
        if (os_name, arch) in seen:
            raise PackageError(f"{os_name}:{arch} is given twice")
        seen.add((os_name, arch))
    libraries = [(archive_name(o, a), read_library(o, a, p, version)) for o, a, p in components]
    partial = out_path + ".partial"
    with zipfile.ZipFile(partial, "w") as archive:
        stored("MANIFEST.XML", manifest(components, version), archive)
        for name, data in libraries:
            stored(name, data, archive)
    os.replace(partial, out_path)
    return out_path


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        out = build(argv[1], [parse_component(c) for c in argv[2:]], read_version())
    except PackageError as e:
        print(f"package: {e}", file=sys.stderr)
        return 1
    print(f"package: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
