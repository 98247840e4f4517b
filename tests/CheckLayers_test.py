#!/usr/bin/env python3
"""The include layer check on small trees of its own: every kind of wrong include is named, with its
file and target, and the includes the layers allow pass.

    CheckLayers_test.py
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")

# Includes the layers allow: down a layer, within a unit, portable code into lower portable code.
ALLOWED = {
    "binding/HostValues.cpp": ["binding/v8napi.h", "binding/portable/IntegerText.h"],
    "component/services/MethodCall.cpp": ["component/services/MethodCall.h", "binding/AnsiText.h"],
    "network/UDPFUnit.cpp": ["network/Sockets.h", "component/services/HostEvents.h", "binding/WinHandles.h"],
    "network/portable/LdapMessages.cpp": ["network/portable/Ber.h", "binding/portable/HexDigit.h"],
    "component/Watchers.cpp": ["component/WatcherHandlers.h", "component/portable/ChangeRecords.h"],
    "component/Pelorin.cpp": ["desktop/DesktopHandlers.h", "network/NetworkHandlers.h",
                              "component/TimerHandlers.h", "component/services/Settings.h"],
    "component/ProcessState.cpp": ["utilities/FileDates.h", "component/Pelorin.h"],
    "desktop/UniLP.rc": ["desktop/icons/LPForm.ico"],
}

# (file, include, words the report must hold for it)
WRONG = [
    ("binding/Registry.cpp", "component/services/Settings.h", "points upward"),
    ("component/services/Settings.cpp", "utilities/FileDates.h", "points upward"),
    ("network/AlertRelay.cpp", "component/Pelorin.h", "points upward"),
    ("utilities/TextFiles.cpp", "desktop/AtomicFile.h", "one subsystem includes another"),
    ("component/Timers.cpp", "component/Watchers.h", "one subsystem includes another"),
    ("desktop/portable/Gradient.cpp", "desktop/FormSupport.h", "not portable"),
    ("network/PingMethod.cpp", "somewhere/Else.h", "no layer"),
    ("misc/Stray.cpp", None, None),  # outside the checked folders: never read
    ("utilities/Odd.txt", "component/Pelorin.h", None),  # not a source file: never read
]


def make_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write("// a file of the test's tree\n")
            for target in includes:
                f.write(f'#include "{target}"\n' if not target.endswith(".ico") else f'ICON ICON "{target}"\n')
            f.write("#include <windows.h>\n")


def run(root):
    done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout


def main():
    failures = []
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, ALLOWED)
        code, out = run(root)
        if code != 0 or out.strip() != "check-layers: every include points down or within its unit":
            failures.append(f"allowed includes refused (exit {code}):\n{out}")

    for path, target, words in WRONG:
        with tempfile.TemporaryDirectory() as root:
            make_tree(root, dict(ALLOWED, **{path: [target] if target else ["component/Pelorin.h"]}))
            code, out = run(root)
            if words is None:
                if code != 0:
                    failures.append(f"{path} should not be read (exit {code}):\n{out}")
                continue
            lines = [line for line in out.splitlines() if line.startswith(path)]
            if code != 1 or len(lines) != 1 or target not in lines[0] or words not in lines[0]:
                failures.append(f"{path} -> {target}: expected one line with '{words}', exit 1; "
                                f"got exit {code}:\n{out}")
            elif len(out.splitlines()) != 1:
                failures.append(f"{path} -> {target}: other lines reported too:\n{out}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{len(WRONG) + 1 - len(failures)} of {len(WRONG) + 1} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
