#!/usr/bin/env python3
"""The sample module samples/V8Uzi.bsl against the add-in's own table.

    SampleModule_test.py HOST [MODULE]

HOST is the console host (v8host.exe under Wine, or the Linux build's v8host), run with --describe. Checks that the module attaches the
package from the common template and creates the object under the extension name the add-in gives; that
every member it uses on the object is a method or the property, spelt exactly in either language, called with no more
arguments than the method takes and leaving out only arguments that have a default; that it uses every
group of methods; that ОбработкаВнешнегоСобытия tells every event apart by source and name and names no
other; and that its blocks open and close in order.
"""
import os
import re
import sys

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import addin_table as at  # noqa: E402

ATTACH = re.compile(
    r'ПодключитьВнешнююКомпоненту\(\s*"ОбщийМакет\.V8Uzi"\s*,\s*"(\w+)"\s*,\s*ТипВнешнейКомпоненты\.Native\s*,'
    r"\s*ТипПодключенияВнешнейКомпоненты\.НеИзолированно\s*\)"
)
CREATE = re.compile(r'(\w+)\s*=\s*Новый\s*\(\s*"AddIn\.(\w+)\.(\w+)"\s*\)')
HANDLER = re.compile(
    r"^Процедура\s+ОбработкаВнешнегоСобытия\s*\(\s*Источник\s*,\s*Событие\s*,\s*Данные\s*\)(.*?)^КонецПроцедуры",
    re.M | re.S,
)
# Block keywords: opening word -> closing word. Циклы open with Для/Пока and are counted at Цикл.
BLOCKS = {"процедура": "конецпроцедуры", "функция": "конецфункции", "если": "конецесли",
          "цикл": "конеццикла", "попытка": "конецпопытки", "#область": "#конецобласти"}


def split_module(text):
    """(code, blanked, literals): code without comments; the same with every string's inside blanked, so
    that positions agree; and the string literals with their positions."""
    code, blanked, literals = [], [], []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            j = i + 1
            while j < n and not (text[j] == '"' and text[j + 1 : j + 2] != '"'):
                j += 2 if text[j] == '"' else 1
            literal = text[i : j + 1]
            literals.append((len("".join(code)), literal[1:-1].replace('""', '"')))
            code.append(literal)
            blanked.append('"' + " " * (len(literal) - 2) + '"')
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            code.append(" " * (j - i))
            blanked.append(" " * (j - i))
            i = j
        else:
            code.append(c)
            blanked.append(c)
            i += 1
    return "".join(code), "".join(blanked), literals


def call_arguments(blanked, open_paren):
    """The arguments of a call whose '(' is at open_paren: list of (text, position), blank for left out."""
    depth, start, args = 0, open_paren + 1, []
    for j in range(open_paren, len(blanked)):
        if blanked[j] == "(":
            depth += 1
        elif blanked[j] == ")":
            depth -= 1
            if depth == 0:
                args.append(blanked[start:j])
                break
        elif blanked[j] == "," and depth == 1:
            args.append(blanked[start:j])
            start = j + 1
    else:
        raise ValueError("unclosed call")
    return [] if len(args) == 1 and not args[0].strip() else [a.strip() for a in args]


def block_problems(blanked):
    problems, stack = [], []
    for line_no, line in enumerate(blanked.splitlines(), 1):
        for word in re.findall(r"#?\w+", line):
            w = word.lower()
            if w in BLOCKS:
                if w in ("процедура", "функция") and any(s in ("процедура", "функция") for s, _ in stack):
                    problems.append(f"line {line_no}: {word} inside another procedure")
                stack.append((w, line_no))
            elif w in BLOCKS.values():
                if not stack or BLOCKS[stack[-1][0]] != w:
                    problems.append(f"line {line_no}: {word} closes {stack[-1][0] if stack else 'nothing'}")
                    return problems
                stack.pop()
        opened = len(re.findall(r"\b(?:Если|ИначеЕсли)\b", line))
        if opened and len(re.findall(r"\bТогда\b", line)) != opened:
            problems.append(f"line {line_no}: Если without Тогда")
    problems += [f"line {n}: {w} is never closed" for w, n in stack]
    return problems


def module_problems(text, table, notes, events):
    code, blanked, literals = split_module(text)
    problems = block_problems(blanked)

    attach = ATTACH.search(code)
    if not attach:
        problems.append("no ПодключитьВнешнююКомпоненту of ОбщийМакет.V8Uzi as Native, НеИзолированно")
    created = CREATE.findall(code)
    if not created:
        problems.append('no object made with Новый("AddIn.<name>.<extension>")')
    for var, name, extension in created:
        if attach and name != attach.group(1):
            problems.append(f"AddIn.{name}: the package was attached as {attach.group(1)}")
        if extension != table.extension:
            problems.append(f"AddIn.{name}.{extension}: the add-in's extension is {table.extension}")

    used = set()
    for var in {v for v, _, _ in created}:
        for m in re.finditer(rf"(?<![\w.]){re.escape(var)}\.(\w+)", blanked):
            member, end = m.group(1), m.end()
            line = blanked.count("\n", 0, m.start()) + 1
            rest = blanked[end:]
            if re.match(r"\s*\(", rest):
                method = table.method(member)
                if method is None:
                    problems.append(f"line {line}: {var}.{member}() is no method of the add-in")
                    continue
                used.add(method.english)
                args = call_arguments(blanked, end + rest.index("("))
                if len(args) > method.params:
                    problems.append(f"line {line}: {member} takes {method.params} arguments, given {len(args)}")
                for p in range(method.params):
                    if (p >= len(args) or not args[p]) and method.defaults[p] is None:
                        problems.append(f"line {line}: {member} leaves out argument {p + 1}, which has no default")
            else:
                prop = table.prop(member)
                if prop is None:
                    problems.append(f"line {line}: {var}.{member} is no property of the add-in")
                    continue
                used.add(prop.english)
                writes = re.match(r"\s*=", rest) and re.search(r"(^|;)\s*$", blanked[: m.start()].split("\n")[-1])
                if writes and not prop.writable or not writes and not prop.readable:
                    problems.append(f"line {line}: {member} cannot be {'written' if writes else 'read'}")
    if not used:
        problems.append("the module uses nothing of the object")
    groups = {}
    for n in notes:
        groups.setdefault(n["group"], set()).add(n["name"])
    for group, names in sorted(groups.items()):
        if group != "inert" and not names & used:
            problems.append(f"no member of the group {group} is used ({', '.join(sorted(names))})")

    handler = HANDLER.search(code)
    if not handler:
        return problems + ["no Процедура ОбработкаВнешнегоСобытия(Источник, Событие, Данные)"]
    body_start, body_end = handler.span(1)
    body = [(pos, lit) for pos, lit in literals if body_start <= pos < body_end]
    known = {e["source"] for e in events} | {e["event"] for e in events}
    for pos, lit in body:
        if re.fullmatch(r"[A-Z][A-Z0-9_]+", lit) and lit not in known:
            problems.append(f'the handler names "{lit}", which the add-in never raises')
    for e in events:
        where = [m.start(1) for m in re.finditer(r'\bСобытие\s*=\s*("(?:[^"]|"")*")', code[body_start:body_end])
                 if m.group(1)[1:-1] == e["event"]]
        if not where:
            problems.append(f"the handler does not tell apart {e['source']} {e['event']}")
            continue
        sources = [(m.start(), m.group(1)[1:-1])
                   for m in re.finditer(r'\bИсточник\s*=\s*("(?:[^"]|"")*")', code[body_start:body_end])]
        before = [s for p, s in sources if p < where[0]]
        if not before or before[-1] != e["source"]:
            problems.append(f"{e['event']} is not handled under Источник = \"{e['source']}\"")
    return problems


# Faults the check must find: (what, text in the module, replacement, words of the expected problem).
MUTATIONS = [
    ("a misspelt method", "V8Uzi.Пинг(", "V8Uzi.Пинк(", "no method"),
    ("a method in other letter case", "V8Uzi.МойIP(", "V8Uzi.МойIp(", "no method"),
    ("too many arguments", 'V8Uzi.Пинг("server1c")', 'V8Uzi.Пинг("server1c", 1000, 1)', "takes 2 arguments"),
    ("a required argument left out", "V8Uzi.MD5Файла(ИмяФайла)", "V8Uzi.MD5Файла()", "no default"),
    ("a required argument left empty", "Информация(Сервер, Домен,", "Информация(Сервер, ,", "no default"),
    ("a misspelt property", "V8Uzi.ИнтервалТаймера = ", "V8Uzi.ИнтервалТаймер = ", "no property"),
    ("an event the add-in never raises", '"FILE_MODIFIED"', '"FILE_CHANGED"', "never raises"),
    ("an event under the other source", 'Источник = "NET_DLL"', 'Источник = "TARVEX_OTHER"', "not handled under"),
    ("an isolated attachment", ".НеИзолированно", ".Изолированно", "ПодключитьВнешнююКомпоненту"),
    ("the class name for the extension", '"AddIn.V8Uzi.V8Uzi"', '"AddIn.V8Uzi.TV8Net"', "extension is"),
    ("a block left open", "КонецЕсли;", "", "closes"),
    ("a group left out", "V8Uzi.СоздатьIMAP();\n\tV8Uzi.IMAPСообщение(Текст);", "Сообщить(Текст);", "group relay"),
    ("no event handler", "Процедура ОбработкаВнешнегоСобытия(", "Процедура ВнешнееСобытие(", "no Процедура"),
]


# Changes the check must accept.
ACCEPTED = [
    ("the English name of a method", "V8Uzi.Пинг(", "V8Uzi.Ping("),
    ("the English name of the property", "V8Uzi.ИнтервалТаймера = ", "V8Uzi.PropertyMainTimerInterval = "),
    ("an argument with a default left empty", "V8Uzi.Таймер(3000, 1)", "V8Uzi.Таймер(, 1)"),
]


def mutation_failures(text, table, notes, events):
    failures = []
    for what, old, new in ACCEPTED:
        found = module_problems(text.replace(old, new, 1), table, notes, events) if old in text else ["absent"]
        if found:
            failures.append(f"the check refuses {what}: {found}")
    for what, old, new, expected in MUTATIONS:
        if old not in text:
            failures.append(f"the check of {what} has nothing to change: the module lacks {old}")
            continue
        found = module_problems(text.replace(old, new, 1), table, notes, events)
        if not any(expected in p for p in found):
            failures.append(f"the check misses {what} (found: {found})")
    return failures


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    path = argv[2] if len(argv) == 3 else os.path.join(ROOT, "samples", "V8Uzi.bsl")
    with open(path, encoding="utf-8-sig") as f:
        text = f.read()
    try:
        table = at.parse_describe(at.describe(argv[1]))
        problems = module_problems(text, table, at.notes(), at.events())
        problems += mutation_failures(text, table, at.notes(), at.events())
    except (at.TableError, ValueError) as e:
        problems = [str(e)]
    for p in problems:
        print(f"SampleModule: {p}")
    print(f"SampleModule: {path}: " + ("sound" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
