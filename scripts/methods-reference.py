#!/usr/bin/env python3
"""Writes docs/methods.md from the add-in's own table and the hand-written lines beside it.

    methods-reference.py [--check] HOST [HOST ...]

Each HOST is a build of the console host (v8host.exe under Wine, or the Linux build's v8host as it is),
run with --describe: the names,
parameter counts, defaults and the property come from the add-in itself through the host interfaces.
With several hosts (one per build) their tables must be identical. docs/methods-notes.tsv gives one
line per method and the property, docs/events.tsv the host events. --check writes nothing and fails when
docs/methods.md differs from what would be written. Run it inside scripts/with-wine.sh when a host is a
Windows build.
"""
import difflib
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import addin_table as at  # noqa: E402

OUT = os.path.join(at.ROOT, "docs", "methods.md")

# Sections of the reference, in order: key used in the notes, English and Russian titles.
GROUPS = [
    ("network", "Network", "Сеть"),
    ("ldap", "Domain directory (LDAP)", "Каталог домена (LDAP)"),
    ("udp", "UDP messages and the central base", "Сообщения UDP и центральная база"),
    ("relay", "Alert relay", "Ретранслятор оповещений"),
    ("watchers", "Directory watchers", "Наблюдение за каталогами"),
    ("timers", "Timers", "Таймеры"),
    ("panel", "Side panel", "Боковая панель"),
    ("infowindow", "Information window", "Информационное окно"),
    ("mainwindow", "Main window and colour", "Главное окно и цвет"),
    ("files", "Files", "Файлы"),
    ("cipher", "String cipher", "Шифрование строк"),
    ("inert", "Kept for compatibility", "Для совместимости"),
]
RESULTS = {
    "text": "text · Строка",
    "integer": "integer · Число",
    "boolean": "boolean · Булево",
    "none": "none · Неопределено",
    "text-or-false": "text, or false · Строка или Ложь",
}


def defaults_cell(method):
    given = [f"{n}: `{d}`".replace("|", "\\|") for n, d in enumerate(method.defaults, 1) if d is not None]
    return "; ".join(given) if given else "—"


def render(table, notes, events):
    by_name = {n["name"]: n for n in notes}
    groups = {g for g, _, _ in GROUPS}
    problems = []
    members = [(m.english, m) for m in table.methods] + [(p.english, p) for p in table.properties]
    for name, _ in members:
        if name not in by_name:
            problems.append(f"{name} has no line in {at.NOTES}")
    for n in notes:
        if not any(name == n["name"] for name, _ in members):
            problems.append(f"{at.NOTES} names {n['name']}, which the add-in does not have")
        if n["group"] not in groups:
            problems.append(f"{n['name']}: unknown group {n['group']} (known: {', '.join(sorted(groups))})")
        if n["result"] not in RESULTS:
            problems.append(f"{n['name']}: unknown result {n['result']} (known: {', '.join(RESULTS)})")
    for m in table.methods:
        if not m.returns_value and by_name.get(m.english, {}).get("result", "none") != "none":
            problems.append(f"{m.english} returns nothing to the platform, yet its line gives a result")
    if problems:
        raise at.TableError("\n".join(problems))

    out = [
        "# V8Uzi: methods, property and events · методы, свойство и события",
        "",
        "<!-- Written by scripts/methods-reference.py from the add-in's own table (v8host --describe),",
        "     docs/methods-notes.tsv and docs/events.tsv. Change those, then run `make reference`. -->",
        "",
        f"Component `{table.classes}`, extension `{table.extension}`: a configuration creates it with",
        f'`Новый("AddIn.<name given to ПодключитьВнешнююКомпоненту>.{table.extension}")`.',
        f"{len(table.methods)} methods and {len(table.properties)} property; every name works in either language.",
        "Every method answers a value, so each may be called as a function; a result of none is Undefined.",
        "Parameters are counted from 1; an argument left out takes its default, one without a default must be given.",
        "",
        f"Компонента `{table.classes}`, расширение `{table.extension}`: объект создаётся так:",
        f'`Новый("AddIn.<имя из ПодключитьВнешнююКомпоненту>.{table.extension}")`.',
        f"Методов {len(table.methods)}, свойство {len(table.properties)}; имена на любом из двух языков равноправны.",
        "Каждый метод возвращает значение и может вызываться как функция; результат «none» — Неопределено.",
        "Параметры нумеруются с 1; опущенный параметр получает значение по умолчанию, параметр без него обязателен.",
        "",
        "## Methods · методы",
    ]
    header = [
        "| # | English | Русское | params · параметры | defaults · по умолчанию | result · результат "
        "| what it does | что делает |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for key, english, russian in GROUPS:
        rows = [m for m in table.methods if by_name[m.english]["group"] == key]
        if not rows:
            continue
        out += ["", f"### {english} · {russian}", ""] + header
        for m in rows:
            n = by_name[m.english]
            out.append(
                f"| {m.index} | `{m.english}` | `{m.local}` | {m.params} | {defaults_cell(m)} "
                f"| {RESULTS[n['result']]} | {n['english']} | {n['russian']} |"
            )
    out += [
        "",
        "## Property · свойство",
        "",
        "| # | English | Русское | access · доступ | value · значение | what it is | что это |",
        "|---|---|---|---|---|---|---|",
    ]
    for p in table.properties:
        n = by_name[p.english]
        access = " and ".join(a for a, on in (("read", p.readable), ("write", p.writable)) if on) or "none"
        доступ = " и ".join(a for a, on in (("чтение", p.readable), ("запись", p.writable)) if on) or "нет"
        out.append(
            f"| {p.index} | `{p.english}` | `{p.local}` | {access} · {доступ} | {RESULTS[n['result']]} "
            f"| {n['english']} | {n['russian']} |"
        )
    out += [
        "",
        "## Events · внешние события",
        "",
        "Each reaches the module's `ОбработкаВнешнегоСобытия(Источник, Событие, Данные)`.",
        "Каждое приходит в обработчик модуля `ОбработкаВнешнегоСобытия(Источник, Событие, Данные)`.",
        "",
        "| source · Источник | event · Событие | data | Данные | raised when | когда возникает |",
        "|---|---|---|---|---|---|",
    ]
    for e in events:
        out.append(
            f"| `{e['source']}` | `{e['event']}` | {e['data']} | {e['данные']} | {e['when']} | {e['когда']} |"
        )
    return "\n".join(out) + "\n"


def main(argv):
    args = argv[1:]
    check = "--check" in args
    hosts = [a for a in args if a != "--check"]
    if not hosts:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        outputs = [at.describe(h) for h in hosts]
        for h, o in zip(hosts[1:], outputs[1:]):
            if o != outputs[0]:
                diff = difflib.unified_diff(outputs[0].splitlines(), o.splitlines(), hosts[0], h, lineterm="")
                raise at.TableError("the builds report different tables:\n" + "\n".join(diff))
        text = render(at.parse_describe(outputs[0]), at.notes(), at.events())
    except at.TableError as e:
        print(f"methods-reference: {e}", file=sys.stderr)
        return 1
    if check:
        current = open(OUT, encoding="utf-8").read() if os.path.exists(OUT) else ""
        if current != text:
            diff = difflib.unified_diff(current.splitlines(), text.splitlines(), OUT, "generated", lineterm="")
            print("\n".join(diff))
            print(f"methods-reference: {OUT} is stale; run make reference", file=sys.stderr)
            return 1
        print(f"methods-reference: {OUT} is up to date")
        return 0
    with open(OUT, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(f"methods-reference: wrote {OUT}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
