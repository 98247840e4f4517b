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
TYPES = {"text": "text · Строка", "integer": "integer · Число", "boolean": "boolean · Булево"}
LINUX = {"same": None, "none": ("no effect on Linux: the call succeeds and gives the empty result",
                               "на Linux ничего не делает: вызов успешен и даёт пустой результат")}
# Names that are spelt otherwise than a reader expects, and must be typed as they are.
SPELLING = {
    "MessageFormSaveToFile": (
        "ИнформОкноСохратить",
        "The Russian name is spelt «Сохратить», without the н: «ИнформОкноСохранить» is not found by the platform.",
        "Русское имя пишется «Сохратить», без «н»: метода «ИнформОкноСохранить» платформа не найдёт.",
    ),
}


def parse_params(text, name):
    """[(english, russian, type)] from the notes' params cell."""
    if text == "-":
        return []
    out = []
    for part in text.split(";"):
        names, sep, kind = part.strip().rpartition(":")
        english, slash, russian = names.partition("/")
        if not sep or not slash or not english or not russian or kind not in TYPES:
            raise at.TableError(f"{name}: cannot read the parameter '{part.strip()}' (Name/Имя:type, type in {', '.join(TYPES)})")
        out.append((english, russian, kind))
    return out


def defaults_cell(method):
    given = [f"{n}: `{d}`".replace("|", "\\|") for n, d in enumerate(method.defaults, 1) if d is not None]
    return "; ".join(given) if given else "—"


def problems_of(table, notes):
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
        if n["linux"] not in LINUX:
            problems.append(f"{n['name']}: unknown linux kind {n['linux']} (known: {', '.join(LINUX)})")
    for m in table.methods:
        note = by_name.get(m.english)
        if note is None:
            continue
        if not m.returns_value and note["result"] != "none":
            problems.append(f"{m.english} returns nothing to the platform, yet its line gives a result")
        try:
            params = parse_params(note["params"], m.english)
        except at.TableError as e:
            problems.append(str(e))
            continue
        if len(params) != m.params:
            problems.append(f"{m.english} takes {m.params} parameters, its line names {len(params)}")
    for p in table.properties:
        if p.english in by_name and by_name[p.english]["params"] != "-":
            problems.append(f"{p.english} is a property: its line names parameters")
    for english, (local, _, _) in SPELLING.items():
        m = table.method(english)
        if m is None or m.local != local:
            problems.append(f"the spelling note of {english} expects {local}, the add-in has {m.local if m else 'none'}")
    if not table.version or table.version == "-":
        problems.append("the library states no version")
    return problems


def method_block(m, n):
    params = parse_params(n["params"], m.english)
    out = ["", f"#### `{m.english}` · `{m.local}`", ""]
    if params:
        out.append("Parameters · параметры:")
        out.append("")
        for i, (english, russian, kind) in enumerate(params, 1):
            default = m.defaults[i - 1]
            tail = f"; default · по умолчанию `{default}`" if default is not None else "; required · обязательный"
            out.append(f"{i}. `{english}` · `{russian}` — {TYPES[kind]}{tail}")
        out.append("")
    else:
        out += ["No parameters · без параметров.", ""]
    out.append(f"Result · результат: {RESULTS[n['result']]}.")
    out.append("")
    out.append(f"- {n['english']}")
    out.append(f"- {n['russian']}")
    out.append(f"- Empty result: {n['empty']}")
    out.append(f"- Пустой результат: {n['пусто']}")
    linux = LINUX[n["linux"]]
    if linux:
        out.append(f"- {linux[0][0].upper() + linux[0][1:]}. · {linux[1][0].upper() + linux[1][1:]}.")
    if m.english in SPELLING:
        _, english, russian = SPELLING[m.english]
        out.append(f"- **{english}** **{russian}**")
    return out


def render(table, notes, events):
    problems = problems_of(table, notes)
    if problems:
        raise at.TableError("\n".join(problems))
    by_name = {n["name"]: n for n in notes}
    inert = [m for m in table.methods if LINUX[by_name[m.english]["linux"]]]

    out = [
        f"# V8Uzi {table.version}: methods, property and events · методы, свойство и события",
        "",
        "<!-- Written by scripts/methods-reference.py from the add-in's own table (v8host --describe),",
        "     docs/methods-notes.tsv and docs/events.tsv. Change those, then run `make reference`. -->",
        "",
        f"Component `{table.classes}`, extension `{table.extension}`, version {table.version}: a configuration creates it with",
        f'`Новый("AddIn.<name given to ПодключитьВнешнююКомпоненту>.{table.extension}")`.',
        f"{len(table.methods)} methods and {len(table.properties)} property; every name works in either language,",
        "spelt exactly as here, capitals included.",
        "Every method answers a value, so each may be called as a function; a result of none is Undefined.",
        "Parameters are counted from 1; an argument left out takes its default, one without a default must be given.",
        "No method raises an exception: a failure shows as the method's empty result, described with each method.",
        "",
        f"Компонента `{table.classes}`, расширение `{table.extension}`, версия {table.version}: объект создаётся так:",
        f'`Новый("AddIn.<имя из ПодключитьВнешнююКомпоненту>.{table.extension}")`.',
        f"Методов {len(table.methods)}, свойство {len(table.properties)}; имена на любом из двух языков равноправны",
        "и пишутся в точности как здесь, с теми же заглавными буквами.",
        "Каждый метод возвращает значение и может вызываться как функция; результат «none» — Неопределено.",
        "Параметры нумеруются с 1; опущенный параметр получает значение по умолчанию, параметр без него обязателен.",
        "Ни один метод не вызывает исключений: о неудаче говорит пустой результат, описанный у каждого метода.",
        "",
        "Asynchronous calls · асинхронные вызовы: every method `<Name>` also answers as `НачатьВызов<Name>` "
        "(`BeginCalling<Name>`, with an `ОписаниеОповещения` first) and `<Name>Асинх` (`<Name>Async`, with `Ждать`), "
        "in either language: `НачатьВызовПинг`, `ПингАсинх`, `PingAsync`.",
        "",
    ]
    for english, (local, en_note, ru_note) in SPELLING.items():
        out += [f"**`{local}`** ({english}): {en_note} {ru_note}", ""]
    out += [
        "Methods with no effect on Linux · методы, которые на Linux ничего не делают: "
        + ", ".join(f"`{m.english}`" for m in inert) + ".",
        "",
        "## Summary · сводка",
        "",
        "| # | English | Русское | params · параметры | defaults · по умолчанию | result · результат |",
        "|---|---|---|---|---|---|",
    ]
    for m in table.methods:
        out.append(f"| {m.index} | `{m.english}` | `{m.local}` | {m.params} | {defaults_cell(m)} "
                   f"| {RESULTS[by_name[m.english]['result']]} |")
    out += ["", "## Methods · методы"]
    for key, english, russian in GROUPS:
        rows = [m for m in table.methods if by_name[m.english]["group"] == key]
        if not rows:
            continue
        out += ["", f"### {english} · {russian}"]
        for m in rows:
            out += method_block(m, by_name[m.english])
    out += [
        "",
        "## Property · свойство",
        "",
        "| # | English | Русское | access · доступ | value · значение | what it is | что это | empty · пусто |",
        "|---|---|---|---|---|---|---|---|",
    ]
    for p in table.properties:
        n = by_name[p.english]
        access = " and ".join(a for a, on in (("read", p.readable), ("write", p.writable)) if on) or "none"
        доступ = " и ".join(a for a, on in (("чтение", p.readable), ("запись", p.writable)) if on) or "нет"
        out.append(
            f"| {p.index} | `{p.english}` | `{p.local}` | {access} · {доступ} | {RESULTS[n['result']]} "
            f"| {n['english']} | {n['russian']} | {n['empty']} {n['пусто']} |"
        )
    out += [
        "",
        "## Events · внешние события",
        "",
        "Each reaches `ОбработкаВнешнегоСобытия(Источник, Событие, Данные)` of the application module and",
        "`ВнешнееСобытие(Источник, Событие, Данные)` of an open form; the data is always text. Events reach the",
        "client only: an object made on the server raises none.",
        "Каждое приходит в `ОбработкаВнешнегоСобытия(Источник, Событие, Данные)` модуля приложения и в",
        "`ВнешнееСобытие(Источник, Событие, Данные)` открытой формы; данные — всегда строка. События приходят",
        "только на клиент: объект, созданный на сервере, их не вызывает.",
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
