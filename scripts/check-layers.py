#!/usr/bin/env python3
"""check-layers.py [ROOT]: fails when an include of the add-in's sources points upward or sideways.

A folder is a layer: the host binding; the services every subsystem uses; the subsystems; the component
on top, whose method table alone sees every subsystem. A file may include its own folder and any lower
layer; one subsystem never includes another. Within a folder, portable/ includes only portable code, and a
system's part (win/, linux/) is included only by the same system's files.
"""
import pathlib
import re
import sys

LAYERS = {
    "binding": 0,
    "services": 1,
    "timers": 2,
    "watchers": 2,
    "desktop": 2,
    "network": 2,
    "utilities": 2,
    "component": 3,
}
SYSTEMS = ("win", "linux")
SOURCE = re.compile(r".*\.(cpp|h|rc)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def place(path):
    """(folder, layer, system or None, portable) of a path in the tree, or None outside the layers."""
    parts = path.split("/")
    if len(parts) < 2 or parts[0] not in LAYERS:
        return None
    system = next((p for p in parts[1:-1] if p in SYSTEMS), None)
    return parts[0], LAYERS[parts[0]], system, "portable" in parts[1:-1]


def problems(root):
    found = []
    for folder in LAYERS:
        for file in sorted((root / folder).rglob("*")):
            if not file.is_file() or not SOURCE.match(file.name):
                continue
            path = file.relative_to(root).as_posix()
            unit, layer, system, portable = place(path)
            text = file.read_text(encoding="utf-8", errors="replace")
            for target in INCLUDE.findall(text):
                there = place(target)
                if there is None:
                    if "/" in target:
                        found.append(f"{path}: includes {target}, which has no layer")
                    continue  # a file beside it, such as a resource script's header
                t_unit, t_layer, t_system, t_portable = there
                if portable and not t_portable:
                    found.append(f"{path}: portable code includes {target}, which is not portable")
                elif t_layer > layer:
                    found.append(f"{path} (layer {layer}, {unit}) includes {target} "
                                 f"(layer {t_layer}, {t_unit}): points upward")
                elif t_layer == layer and t_unit != unit:
                    found.append(f"{path} ({unit}) includes {target} ({t_unit}): one subsystem includes another")
                elif t_system and t_system != system:
                    found.append(f"{path} includes {target}: {t_system} code from "
                                 f"{'shared' if system is None else system} code")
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
