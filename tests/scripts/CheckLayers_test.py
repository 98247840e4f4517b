#!/usr/bin/env python3
"""The include layer check on small trees of its own: every kind of wrong include is named, with its
file and target, and the includes the layers allow pass.

    CheckLayers_test.py
"""
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "check-layers.py")

# Includes the layers allow: down a layer, within a unit, portable code into lower portable code.
ALLOWED = {
    "binding/HostValues.cpp": ["binding/Binding.h", "binding/portable/IntegerText.h"],
    "services/MethodCall.cpp": ["services/MethodCall.h", "binding/NarrowText.h"],
    "network/win/UdpListener.cpp": ["network/Sockets.h", "services/HostEvents.h", "binding/win/WinHandles.h"],
    "network/portable/LdapMessages.cpp": ["network/portable/Ber.h", "binding/portable/HexDigit.h"],
    "watchers/win/Watchers.cpp": ["watchers/WatcherHandlers.h", "watchers/portable/ChangeRecords.h"],
    "component/MethodTable.cpp": ["desktop/DesktopHandlers.h", "network/NetworkHandlers.h",
                              "timers/TimerHandlers.h", "services/Settings.h"],
    "component/Lifetime.cpp": ["utilities/FileDates.h", "component/MethodTable.h"],
    "desktop/win/SidePanel.rc": ["desktop/win/icons/SidePanel.ico"],
    "watchers/linux/Watchers.cpp": ["watchers/linux/InotifyAccess.h", "watchers/WatcherSlots.h",
                                    "binding/linux/FileDescriptor.h"],
}

# (file, include, words the report must hold for it)
WRONG = [
    ("binding/Registry.cpp", "services/Settings.h", "points upward"),
    ("services/win/Settings.cpp", "utilities/FileDates.h", "points upward"),
    ("network/AlertRelay.cpp", "component/MethodTable.h", "points upward"),
    ("utilities/TextFiles.cpp", "desktop/win/AtomicFile.h", "one subsystem includes another"),
    ("timers/win/Timers.cpp", "watchers/win/Watchers.h", "one subsystem includes another"),
    ("desktop/portable/Gradient.cpp", "desktop/win/Win32Forms.h", "not portable"),
    ("network/win/Ping.cpp", "somewhere/Else.h", "no layer"),
    ("watchers/WatcherSlots.cpp", "watchers/win/Watchers.h", "win code from shared code"),
    ("network/linux/Ping.cpp", "network/win/Sockets.h", "win code from linux code"),
    ("services/HostEvents.cpp", "binding/linux/FileDescriptor.h", "linux code from shared code"),
    ("misc/Stray.cpp", None, None),  # outside the checked folders: never read
    ("utilities/Odd.txt", "component/MethodTable.h", None),  # not a source file: never read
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
            make_tree(root, dict(ALLOWED, **{path: [target] if target else ["component/MethodTable.h"]}))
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
