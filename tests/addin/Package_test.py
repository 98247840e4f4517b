#!/usr/bin/env python3
"""The add-in package as the platform reads it.

    Package_test.py --exe FILE [--linux-exe FILE] OS:ARCH:FILE [OS:ARCH:FILE ...]

Packs the given libraries with scripts/package.py into a temporary folder, unpacks the result and checks
it the way the platform would: MANIFEST.XML in the bundle namespace, one native component per library,
every path present and a library of the stated system and architecture, byte for byte the built file.
Then shows that broken packages and wrong inputs are refused. --exe names a program (not a library)
used as a wrong input, --linux-exe a Linux program (position-independent, so an ELF shared object by its
type) that must not pass for the Linux library.
"""
import io
import os
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PACKER = os.path.join(ROOT, "scripts", "package.py")
NS = "http://v8.1c.ru/8.2/addin/bundle"

# The test's own reading of the headers: system, architecture -> what the file's header must say.
PE = {"i386": (0x014C, 0x10B), "x86_64": (0x8664, 0x20B)}  # machine, optional header magic
ELF = {"i386": (1, 3), "x86_64": (2, 62)}  # class, machine


def header_problem(os_name, arch, data):
    """None when data is a shared library for os_name/arch, else what is wrong."""
    if os_name == "Windows":
        if arch not in PE:
            return f"unknown Windows architecture {arch}"
        if data[:2] != b"MZ":
            return "no MZ header"
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe : pe + 4] != b"PE\0\0":
            return "no PE signature"
        machine, flags = struct.unpack_from("<H", data, pe + 4)[0], struct.unpack_from("<H", data, pe + 22)[0]
        magic = struct.unpack_from("<H", data, pe + 24)[0]
        if (machine, magic) != PE[arch]:
            return f"machine {machine:#x}, optional header {magic:#x}: not {arch}"
        if not flags & 0x2000:
            return "a program, not a DLL"
        return None
    if os_name == "Linux":
        if arch not in ELF or data[:4] != b"\x7fELF":
            return "not an ELF file"
        elf_class, (elf_type, machine) = data[4], struct.unpack_from("<HH", data, 16)
        if (elf_class, machine) != ELF[arch]:
            return f"ELF class {elf_class}, machine {machine}: not {arch}"
        if elf_type != 3:
            return "not a shared object"
        return "a program (it names a loader), not a library" if names_interpreter(data) else None
    return f"unknown system {os_name}"


def names_interpreter(data):
    """Whether a 64-bit ELF image has a PT_INTERP program header, as programs have and libraries not."""
    phoff = struct.unpack_from("<Q", data, 32)[0]
    entsize, count = struct.unpack_from("<HH", data, 54)
    return any(struct.unpack_from("<I", data, phoff + i * entsize)[0] == 3 for i in range(count))


def package_problems(archive_bytes, expected):
    """Everything wrong with a package; expected maps (os, arch) to the bytes of the built library."""
    problems = []
    try:
        archive = zipfile.ZipFile(io.BytesIO(archive_bytes))
        names = archive.namelist()
        files = {name: archive.read(name) for name in names}
    except (zipfile.BadZipFile, ValueError, EOFError) as e:
        return [f"not a readable zip archive: {e}"]
    if "MANIFEST.XML" not in files:
        return ["no MANIFEST.XML"]
    try:
        root = ET.fromstring(files["MANIFEST.XML"])
    except ET.ParseError as e:
        return [f"MANIFEST.XML does not parse: {e}"]
    if root.tag != f"{{{NS}}}bundle":
        return [f"root element is {root.tag}, not bundle in {NS}"]
    components = [c for c in root if c.tag == f"{{{NS}}}component"]
    if len(components) != len(root):
        problems.append("the bundle holds elements other than component")
    found = {}
    for c in components:
        os_name, arch, kind, path = (c.get(a) for a in ("os", "arch", "type", "path"))
        where = f"component {os_name}/{arch} ({path})"
        if kind != "native":
            problems.append(f"{where}: type is {kind}, not native")
        if (os_name, arch) in found:
            problems.append(f"{where}: listed twice")
        if path not in names:
            problems.append(f"{where}: not in the archive")
            continue
        found[(os_name, arch)] = path
        data = files[path]
        problem = header_problem(os_name, arch, data)
        if problem:
            problems.append(f"{where}: {problem}")
        elif (os_name, arch) in expected and data != expected[(os_name, arch)]:
            problems.append(f"{where}: not the built library")
    if set(found) != set(expected):
        problems.append(f"components {sorted(found)}, expected {sorted(expected)}")
    extra = set(names) - set(found.values()) - {"MANIFEST.XML"}
    if extra:
        problems.append(f"files the manifest does not name: {sorted(extra)}")
    return problems


def run_packer(out, components):
    return subprocess.run([sys.executable, PACKER, out] + components, capture_output=True, text=True)


def rebuilt(archive_bytes, manifest=None, drop=(), add=()):
    """A copy of the archive with its manifest replaced, some files dropped or added."""
    src = zipfile.ZipFile(io.BytesIO(archive_bytes))
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as dst:
        for name in src.namelist():
            if name in drop:
                continue
            data = manifest if name == "MANIFEST.XML" and manifest is not None else src.read(name)
            dst.writestr(name, data)
        for name, data in add:
            dst.writestr(name, data)
    return out.getvalue()


def main(argv):
    if len(argv) < 4 or argv[1] != "--exe":
        print(__doc__.strip(), file=sys.stderr)
        return 2
    exe, specs = argv[2], argv[3:]
    linux_exe = None
    if len(specs) >= 2 and specs[0] == "--linux-exe":
        linux_exe, specs = specs[1], specs[2:]
    components = [tuple(s.split(":", 2)) for s in specs]
    expected = {}
    for os_name, arch, path in components:
        with open(path, "rb") as f:
            expected[(os_name, arch)] = f.read()
    with open(exe, "rb") as f:
        exe_bytes = f.read()
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as work:
        # The package as built, checked, and built again to the same bytes.
        out = os.path.join(work, "V8Uzi.zip")
        run = run_packer(out, specs)
        check(run.returncode == 0, f"packer builds {', '.join(specs)}: {run.stderr.strip()}")
        if run.returncode != 0:
            return 1
        with open(out, "rb") as f:
            good = f.read()
        problems = package_problems(good, expected)
        check(not problems, "package as built: " + ("; ".join(problems) or "sound"))
        run_packer(os.path.join(work, "again.zip"), specs)
        with open(os.path.join(work, "again.zip"), "rb") as f:
            check(f.read() == good, "a second build gives the same archive")

        # Broken packages the check must refuse.
        manifest = zipfile.ZipFile(io.BytesIO(good)).read("MANIFEST.XML").decode("utf-8")
        first_path = ET.fromstring(manifest).find(f"{{{NS}}}component").get("path")
        first_arch = ET.fromstring(manifest).find(f"{{{NS}}}component").get("arch")
        other_arch = "x86_64" if first_arch == "i386" else "i386"
        broken = [
            ("the manifest is missing", rebuilt(good, drop={"MANIFEST.XML"})),
            ("a named library is missing", rebuilt(good, drop={first_path})),
            ("the root has no namespace", rebuilt(good, manifest=manifest.replace(f' xmlns="{NS}"', ""))),
            ("a wrong architecture", rebuilt(good, manifest=manifest.replace(
                f'arch="{first_arch}"', f'arch="{other_arch}"', 1))),
            ("type is not native", rebuilt(good, manifest=manifest.replace('type="native"', 'type="com"', 1))),
            ("a program in place of a library", rebuilt(good, drop={first_path}, add=[(first_path, exe_bytes)])),
            ("a file the manifest does not name", rebuilt(good, add=[("extra.dll", exe_bytes)])),
            ("the manifest does not parse", rebuilt(good, manifest=manifest.replace("</bundle>", ""))),
            ("not a zip archive", good[100:]),
            ("a cut archive", good[: len(good) // 2]),
        ]
        linux = [c for c in ET.fromstring(manifest) if c.get("os") == "Linux"]
        if linux_exe is not None and linux:
            with open(linux_exe, "rb") as f:
                linux_exe_bytes = f.read()
            linux_path = linux[0].get("path")
            broken += [
                ("a Linux program in place of the library",
                 rebuilt(good, drop={linux_path}, add=[(linux_path, linux_exe_bytes)])),
                ("a Windows library in place of the Linux one",
                 rebuilt(good, drop={linux_path}, add=[(linux_path, expected[components[0][:2]])])),
            ]
        for what, data in broken:
            problems = package_problems(data, expected)
            check(bool(problems), f"refused, {what}: {'; '.join(problems)}")

        # Inputs the packer must refuse, leaving no archive behind.
        first_os, _, first_file = components[0]
        wrong = [
            ("a missing library", [f"Windows:i386:{os.path.join(work, 'absent.dll')}"], "is missing"),
            ("a program", [f"Windows:i386:{exe}"], "is not a Windows i386 shared library"),
            ("a wrong architecture", [f"{first_os}:{other_arch}:{first_file}"], "shared library"),
            ("an unknown system", [f"Solaris:sparc:{first_file}"], "is not a system the package knows"),
            ("the same target twice", [specs[0], specs[0]], "given twice"),
            ("no file part", [f"{first_os}:{first_arch}"], "is not OS:ARCH:FILE"),
        ]
        if linux_exe is not None:
            wrong.append(("a Linux program", [f"Linux:x86_64:{linux_exe}"], "is not a Linux x86_64 shared library"))
        for what, args, message in wrong:
            refused = os.path.join(work, "refused.zip")
            run = run_packer(refused, args)
            check(run.returncode == 1 and message in run.stderr and not os.path.exists(refused),
                  f"packer refuses {what}: {run.stderr.strip()}")
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
