#!/usr/bin/env python3
"""The add-in package as the platform reads it, and the one version it carries everywhere.

    Package_test.py --exe FILE [--linux-exe FILE] [--host FILE ...] OS:ARCH:FILE [OS:ARCH:FILE ...]

Packs the given libraries with scripts/package.py into a temporary folder, unpacks the result and checks
it the way the platform would: MANIFEST.XML in the bundle namespace, one native component per library,
every path present and a library of the stated system and architecture, byte for byte the built file.
Checks that the VERSION file's version is the package's name (V8Uzi-<version>.zip), the bundle's
version, the version resource of every Windows library and the version section of every Linux one, what
each console host given by --host reports with --describe (run it inside scripts/with-wine.sh when one is
a Windows build), and a heading of CHANGELOG.md. Then shows that broken packages and wrong inputs are
refused. --exe names a program (not a library) used as a wrong input, --linux-exe a Linux program
(position-independent, so an ELF shared object by its type) that must not pass for the Linux library.
"""
import io
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import addin_table as at  # noqa: E402

PACKER = os.path.join(ROOT, "scripts", "package.py")
NS = "http://v8.1c.ru/8.2/addin/bundle"

# The test's own reading of the headers: system, architecture -> what the file's header must say.
PE = {"i386": (0x014C, 0x10B), "x86_64": (0x8664, 0x20B)}  # machine, optional header magic
ELF = {"i386": (1, 3), "x86_64": (2, 62)}  # class, machine


def version_file():
    with open(os.path.join(ROOT, "VERSION"), encoding="ascii") as f:
        return f.read().strip()


def pe_resource_version(data):
    """(fixed file version, fixed product version, FileVersion text, ProductVersion text) of a PE image,
    read through its resource directory; None when it has no version resource."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", data, optional)[0] == 0x10B else 112)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = optional + optional_size

    def offset(rva):
        for i in range(sections):
            size, address, _, raw = struct.unpack_from("<IIII", data, table + i * 40 + 8)
            if address <= rva < address + size:
                return rva - address + raw
        raise ValueError(f"RVA {rva:#x} in no section")

    base = offset(resource_rva)

    def entries(directory):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        return [struct.unpack_from("<II", data, directory + 16 + 8 * i) for i in range(named + numbered)]

    level = [e for e in entries(base) if e[0] == 16]  # RT_VERSION
    if not level:
        return None
    node = level[0][1]
    while node & 0x80000000:  # a subdirectory: the first name, then the first language
        node = entries(base + (node & 0x7FFFFFFF))[0][1]
    rva, size = struct.unpack_from("<II", data, base + node)
    block = data[offset(rva) : offset(rva) + size]
    key_end = block.index("VS_VERSION_INFO\0".encode("utf-16-le")) + 32
    fixed = (key_end + 3) & ~3
    signature, _, fms, fls, pms, pls = struct.unpack_from("<IIIIII", block, fixed)
    if signature != 0xFEEF04BD:
        return None

    def quad(ms, ls):
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"

    def text(key):
        at = block.find((key + "\0").encode("utf-16-le"))
        if at < 0:
            return None
        value = (at + 2 * (len(key) + 1) + 3) & ~3
        end = value
        while block[end : end + 2] != b"\0\0":
            end += 2
        return block[value:end].decode("utf-16-le")

    return quad(fms, fls), quad(pms, pls), text("FileVersion"), text("ProductVersion")


def elf_section_version(path):
    """The version section's text as binutils' readelf shows it, or None."""
    run = subprocess.run(["readelf", "--string-dump=.v8uzi_version", path], capture_output=True, text=True)
    m = re.search(r"\[\s*0\]\s+(\S+)", run.stdout)
    return m.group(1) if run.returncode == 0 and m else None


def version_problems(os_name, data, version, work):
    """What is wrong with the version a library states."""
    if os_name == "Windows":
        found = pe_resource_version(data)
        want = (f"{version}.0", f"{version}.0", version, version)
        return [] if found == want else [f"version resource {found}, expected {want}"]
    path = os.path.join(work, "version-probe.so")
    with open(path, "wb") as f:
        f.write(data)
    found = elf_section_version(path)
    return [] if found == version else [f"version section {found}, expected {version}"]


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
    """Whether an ELF image has a PT_INTERP program header, as programs have and libraries not."""
    wide = data[4] == 2
    phoff = struct.unpack_from("<Q" if wide else "<I", data, 32 if wide else 28)[0]
    entsize, count = struct.unpack_from("<HH", data, 54 if wide else 42)
    return any(struct.unpack_from("<I", data, phoff + i * entsize)[0] == 3 for i in range(count))


def package_problems(archive_bytes, expected, version, work):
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
    if (root.get("name"), root.get("version")) != ("V8Uzi", version):
        problems.append(f"bundle name {root.get('name')} version {root.get('version')}, expected V8Uzi {version}")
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
            continue
        if (os_name, arch) in expected and data != expected[(os_name, arch)]:
            problems.append(f"{where}: not the built library")
        problems += [f"{where}: {p}" for p in version_problems(os_name, data, version, work)]
    if set(found) != set(expected):
        problems.append(f"components {sorted(found)}, expected {sorted(expected)}")
    extra = set(names) - set(found.values()) - {"MANIFEST.XML"}
    if extra:
        problems.append(f"files the manifest does not name: {sorted(extra)}")
    return problems


def run_packer(out_dir, components):
    os.makedirs(out_dir, exist_ok=True)
    return subprocess.run([sys.executable, PACKER, out_dir] + components, capture_output=True, text=True)


def with_version(data, os_name, version, other):
    """A copy of a library that states `other` where it stated `version`."""
    if os_name == "Windows":
        # The fixed information's file version: the minor number's word, then the major's.
        def words(v):
            major, minor = (int(n) for n in v.split(".")[:2])
            return struct.pack("<HH", minor, major)

        at = data.index(struct.pack("<I", 0xFEEF04BD)) + 8
        assert data[at : at + 4] == words(version)
        return data[:at] + words(other) + data[at + 4 :]
    assert version.encode() + b"\0" in data
    return data.replace(version.encode() + b"\0", other.encode() + b"\0", 1)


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
    args = argv[1:]
    exe = linux_exe = None
    hosts, specs = [], []
    while args:
        a = args.pop(0)
        if a in ("--exe", "--linux-exe", "--host") and args:
            value = args.pop(0)
            if a == "--exe":
                exe = value
            elif a == "--linux-exe":
                linux_exe = value
            else:
                hosts.append(value)
        else:
            specs.append(a)
    if exe is None or not specs:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    components = [tuple(s.split(":", 2)) for s in specs]
    expected = {}
    for os_name, arch, path in components:
        with open(path, "rb") as f:
            expected[(os_name, arch)] = f.read()
    with open(exe, "rb") as f:
        exe_bytes = f.read()
    version = version_file()
    other_version = f"{int(version.split('.')[0]) + 1}.0.0"
    failures = []

    def check(condition, what):
        print(("ok   " if condition else "FAIL ") + what)
        if not condition:
            failures.append(what)

    # The version where a user meets it outside the package.
    check(re.fullmatch(r"\d+\.\d+\.\d+", version) is not None, f"VERSION holds MAJOR.MINOR.PATCH: {version}")
    with open(os.path.join(ROOT, "CHANGELOG.md"), encoding="utf-8") as f:
        headings = re.findall(r"^## (\S+)", f.read(), re.M)
    check(headings[:1] == [version], f"CHANGELOG.md begins with version {version}: {headings[:3]}")
    for host in hosts:
        try:
            stated = at.parse_describe(at.describe(host)).version
        except at.TableError as e:
            stated = f"({e})"
        check(stated == version, f"{host} --describe reports version {stated}")

    with tempfile.TemporaryDirectory() as work:
        # The package as built, checked, and built again to the same bytes.
        run = run_packer(os.path.join(work, "out"), specs)
        out = os.path.join(work, "out", f"V8Uzi-{version}.zip")
        check(run.returncode == 0 and run.stdout.strip() == f"package: {out}",
              f"packer builds {', '.join(specs)} into V8Uzi-{version}.zip: {run.stdout.strip()} {run.stderr.strip()}")
        if run.returncode != 0 or not os.path.exists(out):
            return 1
        check(os.listdir(os.path.join(work, "out")) == [f"V8Uzi-{version}.zip"], "the packer leaves only the package")
        with open(out, "rb") as f:
            good = f.read()
        problems = package_problems(good, expected, version, work)
        check(not problems, "package as built: " + ("; ".join(problems) or "sound"))
        run_packer(os.path.join(work, "again"), specs)
        with open(os.path.join(work, "again", f"V8Uzi-{version}.zip"), "rb") as f:
            check(f.read() == good, "a second build gives the same archive")

        # Broken packages the check must refuse.
        manifest = zipfile.ZipFile(io.BytesIO(good)).read("MANIFEST.XML").decode("utf-8")
        first_path = ET.fromstring(manifest).find(f"{{{NS}}}component").get("path")
        first_arch = ET.fromstring(manifest).find(f"{{{NS}}}component").get("arch")
        first_os = ET.fromstring(manifest).find(f"{{{NS}}}component").get("os")
        other_arch = "x86_64" if first_arch == "i386" else "i386"
        first_data = zipfile.ZipFile(io.BytesIO(good)).read(first_path)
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
            ("a bundle of another version", rebuilt(good, manifest=manifest.replace(
                f'version="{version}"', f'version="{other_version}"', 1))),
            ("a bundle without a version", rebuilt(good, manifest=manifest.replace(f' version="{version}"', "", 1))),
        ]
        # A library of another version, expected as it is: only its version may give it away.
        stale_versions = [((first_os, first_arch), first_path, with_version(first_data, first_os, version, other_version))]
        linux = [c for c in ET.fromstring(manifest) if c.get("os") == "Linux"]
        if linux:
            linux_path = linux[0].get("path")
            linux_data = zipfile.ZipFile(io.BytesIO(good)).read(linux_path)
            broken += [
                ("a Windows library in place of the Linux one",
                 rebuilt(good, drop={linux_path}, add=[(linux_path, expected[components[0][:2]])])),
            ]
            stale_versions.append(((linux[0].get("os"), linux[0].get("arch")), linux_path,
                                   with_version(linux_data, "Linux", version, other_version)))
            if linux_exe is not None:
                with open(linux_exe, "rb") as f:
                    broken.append(("a Linux program in place of the library",
                                   rebuilt(good, drop={linux_path}, add=[(linux_path, f.read())])))
        # Each Linux library under the other Linux entry: the 32-bit one where x86_64 is named, and back.
        for entry in linux:
            for other in linux:
                if other.get("arch") != entry.get("arch"):
                    broken.append((f"the {other.get('arch')} library under the {entry.get('arch')} entry",
                                   rebuilt(good, drop={entry.get("path")},
                                           add=[(entry.get("path"), expected[("Linux", other.get("arch"))])])))
        for what, data in broken:
            problems = package_problems(data, expected, version, work)
            check(bool(problems), f"refused, {what}: {'; '.join(problems)}")
        for target, path, data in stale_versions:
            problems = package_problems(rebuilt(good, drop={path}, add=[(path, data)]),
                                        {**expected, target: data}, version, work)
            check(len(problems) == 1 and "version" in problems[0],
                  f"refused, a {target[0]} library of another version: {'; '.join(problems)}")

        # Inputs the packer must refuse, leaving no archive behind.
        first_os, _, first_file = components[0]
        stale = os.path.join(work, "stale.bin")
        with open(stale, "wb") as f:
            f.write(with_version(expected[components[0][:2]], first_os, version, other_version))
        wrong = [
            ("a missing library", [f"Windows:i386:{os.path.join(work, 'absent.dll')}"], "is missing"),
            ("a program", [f"Windows:i386:{exe}"], "is not a Windows i386 shared library"),
            ("a wrong architecture", [f"{first_os}:{other_arch}:{first_file}"], "shared library"),
            ("an unknown system", [f"Solaris:sparc:{first_file}"], "is not a system the package knows"),
            ("the same target twice", [specs[0], specs[0]], "given twice"),
            ("no file part", [f"{first_os}:{first_arch}"], "is not OS:ARCH:FILE"),
            ("a library of another version", [f"{first_os}:{first_arch}:{stale}"],
             f"states version {other_version}, not {version}"),
        ]
        if linux_exe is not None:
            wrong.append(("a Linux program", [f"Linux:x86_64:{linux_exe}"], "is not a Linux x86_64 shared library"))
        linux_files = {arch: path for os_name, arch, path in components if os_name == "Linux"}
        for arch, other in (("x86_64", "i386"), ("i386", "x86_64")):
            if arch in linux_files and other in linux_files:
                wrong.append((f"the {other} library as the {arch} one", [f"Linux:{arch}:{linux_files[other]}"],
                              f"is not a Linux {arch} shared library"))
        for what, args, message in wrong:
            refused = os.path.join(work, "refused")
            run = run_packer(refused, args)
            check(run.returncode == 1 and message in run.stderr and not os.listdir(refused),
                  f"packer refuses {what}: {run.stderr.strip()}")
    print(f"{len(failures)} failed" if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
