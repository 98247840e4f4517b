#!/usr/bin/env python3
"""The reference writer, scripts/methods-reference.py, against faults in its hand-written lines.

    MethodsReferenceNotes_test.py HOST

HOST is a console host (run with --describe; a Windows build inside scripts/with-wine.sh). The reference
written from the add-in's table and docs/methods-notes.tsv must name every parameter in both languages
with its type, what each method's empty result means, the methods without effect on Linux and the
spelling of ИнформОкноСохратить; each fault in the notes (CASES) must stop the writer with its message.
"""
import copy
import importlib.util
import os
import sys

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import addin_table as at  # noqa: E402

spec = importlib.util.spec_from_file_location("reference", os.path.join(ROOT, "scripts", "methods-reference.py"))
reference = importlib.util.module_from_spec(spec)
spec.loader.exec_module(reference)


def edit(notes, name, column, value):
    out = copy.deepcopy(notes)
    next(n for n in out if n["name"] == name)[column] = value
    return out


# (what, change to the notes or the table, words of the expected refusal)
CASES = [
    ("a parameter left out", lambda t, n: (t, edit(n, "Ping", "params", "Host/Компьютер:text")),
     "Ping takes 2 parameters, its line names 1"),
    ("a parameter too many", lambda t, n: (t, edit(n, "Test", "params", "Nothing/Ничего:text")),
     "Test takes 0 parameters, its line names 1"),
    ("a parameter without its Russian name", lambda t, n: (t, edit(n, "Ping", "params", "Host:text; Timeout/ВремяОжидания:integer")),
     "cannot read the parameter 'Host:text'"),
    ("an unknown type", lambda t, n: (t, edit(n, "Ping", "params", "Host/Компьютер:string; Timeout/ВремяОжидания:integer")),
     "cannot read the parameter 'Host/Компьютер:string'"),
    ("an unknown Linux kind", lambda t, n: (t, edit(n, "MaxMain", "linux", "maybe")), "unknown linux kind maybe"),
    ("parameters on the property", lambda t, n: (t, edit(n, "PropertyMainTimerInterval", "params", "Value/Значение:integer")),
     "is a property"),
    ("a renamed method against the spelling note",
     lambda t, n: (renamed(t, "MessageFormSaveToFile", "ИнформОкноСохранить"), n), "spelling note of MessageFormSaveToFile"),
    ("a library that states no version", lambda t, n: (versioned(t, "-"), n), "states no version"),
    ("a method without a line", lambda t, n: (t, [x for x in n if x["name"] != "Ping"]), "Ping has no line"),
]


def renamed(table, english, local):
    out = copy.deepcopy(table)
    out.method(english).local = local
    return out


def versioned(table, version):
    out = copy.deepcopy(table)
    out.version = version
    return out


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    table = at.parse_describe(at.describe(argv[1]))
    notes, events = at.notes(), at.events()
    failures = []
    text = reference.render(table, notes, events)
    by_name = {n["name"]: n for n in notes}
    for m in table.methods:
        n = by_name[m.english]
        block = text[text.index(f"#### `{m.english}` · `{m.local}`") :]
        block = block[: block.find("\n#### ", 1) if "\n#### " in block[1:] else len(block)]
        for english, russian, kind in reference.parse_params(n["params"], m.english):
            if f"`{english}` · `{russian}` — {reference.TYPES[kind]}" not in block:
                failures.append(f"{m.english}: the reference lacks its parameter {english} · {russian}")
        if n["empty"] not in block or n["пусто"] not in block:
            failures.append(f"{m.english}: the reference lacks what its empty result means")
        if (n["linux"] == "none") != ("no effect on linux" in block.lower()):
            failures.append(f"{m.english}: the reference says otherwise about Linux than its line")
    if "ИнформОкноСохранить" not in text or f"version {table.version}" not in text:
        failures.append("the reference lacks the spelling note or the version")
    for what, change, expected in CASES:
        t, n = change(table, notes)
        try:
            reference.render(t, n, events)
            refused = None
        except at.TableError as e:
            refused = str(e)
        except (IndexError, KeyError, ValueError) as e:
            refused = f"the writer broke: {e!r}"
        if refused is None or expected not in refused:
            failures.append(f"the writer misses {what} (said: {refused})")
    for f in failures:
        print(f"MethodsReferenceNotes: {f}")
    print("MethodsReferenceNotes: " + ("sound" if not failures else f"{len(failures)} problems"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
