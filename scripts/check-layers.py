#!/usr/bin/env python3
"""check-layers.py [ROOT]: fails when an include of the add-in's sources points upward.

Layers, lowest first: the host binding; the services every subsystem uses; the subsystems; the
component's method table, which alone sees every subsystem. A file may include its own subsystem and any
lower layer; one subsystem never includes another. Portable code includes only portable code.
"""
import pathlib
import re
import sys

# (path pattern, layer, unit): the first pattern that matches a path decides. A file may include files of
# a lower layer and of its own unit.
LAYERS = [
    (r"binding/", 0, "binding"),
    (r"component/services/", 1, "services"),
    (r"component/(Timers|TimerHandlers)\.", 2, "timers"),
    (r"component/(Watchers|WatcherHandlers|WatcherSlots)\.", 2, "watchers"),
    (r"component/portable/Timer", 2, "timers"),
    (r"component/portable/", 2, "watchers"),
    (r"component/linux/Timer", 2, "timers"),
    (r"component/linux/(Watcher|Inotify)", 2, "watchers"),
    (r"desktop/", 2, "desktop"),
    (r"network/", 2, "network"),
    (r"utilities/", 2, "utilities"),
    (r"component/(Pelorin|ProcessState|linux/Version)\.", 3, "component"),
]
FOLDERS = ["binding", "component", "desktop", "network", "utilities"]
SOURCE = re.compile(r".*\.(cpp|h|rc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def place(path):
    for pattern, layer, unit in LAYERS:
        if re.match(pattern, path):
            return layer, unit
    return None


def problems(root):
    found = []
    for folder in FOLDERS:
        for file in sorted((root / folder).rglob("*")):
            if not file.is_file() or not SOURCE.match(file.name):
                continue
            path = file.relative_to(root).as_posix()
            here = place(path)
            if here is None:
                found.append(f"{path}: no layer for this file in scripts/check-layers.py")
                continue
            text = file.read_text(encoding="utf-8", errors="replace")
            for target in INCLUDE.findall(text):
                there = place(target)
                if there is None:
                    if "/" in target:
                        found.append(f"{path}: includes {target}, which has no layer")
                    continue  # a file beside it, such as a resource script's header
                if "/portable/" in path and "/portable/" not in target:
                    found.append(f"{path}: portable code includes {target}, which is not portable")
                elif there[0] > here[0]:
                    found.append(f"{path} (layer {here[0]}, {here[1]}) includes {target} "
                                 f"(layer {there[0]}, {there[1]}): points upward")
                elif there[0] == here[0] and there[1] != here[1]:
                    found.append(f"{path} ({here[1]}) includes {target} ({there[1]}): "
                                 f"one subsystem includes another")
    return found


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    found = problems(root.resolve())
    for line in found:
        print(line)
    if found:
        print(f"check-layers: {len(found)} include(s) against the layers", file=sys.stderr)
        return 1
    print("check-layers: every include points down or within its unit")
    return 0


if __name__ == "__main__":
    sys.exit(main())
