#!/usr/bin/env python3
"""The sample modules in samples/ against the add-in's own table.

    SampleModule_test.py HOST

HOST is the console host (v8host.exe under Wine, or the Linux build's v8host), run with --describe. Three
modules, each of its own kind (MODULES):

- V8Uzi.bsl, the application module in the asynchronous form: it attaches with
  ПодключитьВнешнююКомпонентуАсинх, installs with УстановитьВнешнююКомпонентуАсинх when that fails, and
  calls every method as <Name>Асинх; Ждать only inside Асинх procedures, every awaited result read
  through its Значение (or Параметры), no promise used as a value;
- V8UziSync.bsl, the application module in the synchronous form (ПодключитьВнешнююКомпоненту, then
  УстановитьВнешнююКомпоненту);
- V8UziForm.bsl, a form module: the client attaches with НачатьПодключениеВнешнейКомпоненты and
  НачатьУстановкуВнешнейКомпоненты and calls with НачатьВызов<Name>, each with an ОписаниеОповещения whose
  procedure exists, is exported and takes the parameters the platform passes; ВнешнееСобытие handles
  events; the &НаСервереБезКонтекста part calls only methods that work without windows and events.

For every module: every member used on an add-in object is a method or the property, spelt exactly in
either language (an asynchronous name must be one the platform gives a method: НачатьВызов<Name>,
BeginCalling<Name>, <Name>Асинх, <Name>Async), called with no more arguments than the method takes and
leaving out only arguments that have a default; the object is made under the extension name the add-in
gives; the event handler names only events the add-in raises, each under its own source (the
application modules tell every event apart); the application modules use every group of methods; blocks
open and close in order. Then every check is shown to catch the fault it is for (MUTATIONS).
"""
import os
import re
import sys

sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SAMPLES = os.path.join(ROOT, "samples")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import addin_table as at  # noqa: E402

MODULES = {"V8Uzi.bsl": "async", "V8UziSync.bsl": "sync", "V8UziForm.bsl": "form"}
TEMPLATE = r'"ОбщийМакет\.V8Uzi"'
ATTACH_ARGS = (TEMPLATE + r'\s*,\s*"(\w+)"\s*,\s*ТипВнешнейКомпоненты\.Native\s*,'
               r"\s*ТипПодключенияВнешнейКомпоненты\.НеИзолированно\s*\)")
FIRST_ARG = r"(?:[^()]|\([^()]*\))*?,\s*"  # a notification, perhaps made in place
# Per form: the attaching call, and the pattern every one of its calls must match.
ATTACH_CALL = {"sync": "ПодключитьВнешнююКомпоненту", "async": "ПодключитьВнешнююКомпонентуАсинх",
               "form": "НачатьПодключениеВнешнейКомпоненты"}
ATTACH = {
    "sync": re.compile(r"(?<![\w.])ПодключитьВнешнююКомпоненту\(\s*" + ATTACH_ARGS),
    "async": re.compile(r"\bЖдать\s+ПодключитьВнешнююКомпонентуАсинх\(\s*" + ATTACH_ARGS),
    "form": re.compile(r"(?<![\w.])НачатьПодключениеВнешнейКомпоненты\(" + FIRST_ARG + ATTACH_ARGS),
}
INSTALL = {
    "sync": re.compile(r"(?<![\w.])УстановитьВнешнююКомпоненту\(\s*" + TEMPLATE + r"\s*\)"),
    "async": re.compile(r"\bЖдать\s+УстановитьВнешнююКомпонентуАсинх\(\s*" + TEMPLATE + r"\s*\)"),
    "form": re.compile(r"(?<![\w.])НачатьУстановкуВнешнейКомпоненты\(" + FIRST_ARG + TEMPLATE + r"\s*\)"),
}
CREATE = re.compile(r'(\w+)\s*=\s*Новый\s*\(\s*"AddIn\.(\w+)\.(\w+)"\s*\)')
HEADER = re.compile(r"^[ \t]*(Асинх[ \t]+)?(Процедура|Функция)[ \t]+(\w+)[ \t]*\(([^)]*)\)[ \t]*(Экспорт)?",
                    re.M | re.I)
NOTIFY = re.compile(r'Новый\s+ОписаниеОповещения\s*\(\s*"(\w+)"\s*,\s*ЭтотОбъект')
# Asynchronous names the platform gives an add-in method, in both languages.
BEGIN_PREFIXES = ("НачатьВызов", "BeginCalling")
ASYNC_SUFFIXES = ("Асинх", "Async")
# What the platform passes to a notification's procedure, by the call that takes it.
NOTIFY_CALLS = [
    (r"\.(?:НачатьВызов|BeginCalling)\w+\s*\(", 3),  # the result, the arguments, the additional parameters
    (r"(?<![\w.])НачатьПодключениеВнешнейКомпоненты\s*\(", 2),  # attached, the additional parameters
    (r"(?<![\w.])НачатьУстановкуВнешнейКомпоненты\s*\(", 1),  # the additional parameters
]
# Groups of methods that work on a server: no windows, no events.
SERVER_GROUPS = {"files", "cipher", "network", "ldap"}
EVENT_HANDLER = {"async": "ОбработкаВнешнегоСобытия", "sync": "ОбработкаВнешнегоСобытия", "form": "ВнешнееСобытие"}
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


def procedures(blanked):
    """Every procedure and function: name, directive, Асинх, parameters, Экспорт, body span."""
    out = []
    for m in HEADER.finditer(blanked):
        end = re.compile(r"^[ \t]*Конец" + ("Процедуры" if m.group(2).lower() == "процедура" else "Функции"),
                         re.M | re.I).search(blanked, m.end())
        before = blanked[: m.start()].rstrip().splitlines()
        directive = before[-1].strip()[1:] if before and before[-1].strip().startswith("&") else None
        params = [p.strip() for p in m.group(4).split(",") if p.strip()]
        out.append({"name": m.group(3), "directive": directive, "async": bool(m.group(1)), "params": params,
                    "export": bool(m.group(5)), "start": m.start(), "body": m.end(),
                    "end": end.start() if end else len(blanked)})
    return out


def enclosing(procs, pos):
    return next((p for p in procs if p["start"] <= pos < p["end"]), None)


def on_server(proc):
    return proc is not None and (proc["directive"] or "").startswith("НаСервере")


def line_of(text, pos):
    return text.count("\n", 0, pos) + 1


def statement_start(blanked, pos):
    """Where the statement holding pos begins: after the last ';' or block word before it."""
    head = blanked[:pos]
    cut = max(head.rfind(";"), head.rfind("\n"))
    return head[cut + 1 :]


def member_form(member, table):
    """(method or property, how it is called): 'direct', 'begin' or 'promise'; (None, None) when the name is
    none the platform gives the add-in's members."""
    for prefix in BEGIN_PREFIXES:
        if member.startswith(prefix) and table.method(member[len(prefix) :]):
            return table.method(member[len(prefix) :]), "begin"
    for suffix in ASYNC_SUFFIXES:
        if member.endswith(suffix) and table.method(member[: -len(suffix)]):
            return table.method(member[: -len(suffix)]), "promise"
    if table.method(member):
        return table.method(member), "direct"
    return None, None


def notification_target(argument, proc_text):
    """The procedure an ОписаниеОповещения argument names: given in place or through a variable assigned in
    the same procedure; None when the argument is no notification."""
    m = NOTIFY.match(argument.strip())
    if m:
        return m.group(1)
    var = re.fullmatch(r"\w+", argument.strip())
    if var:
        assigned = re.search(rf"(?<![\w.]){var.group(0)}\s*=\s*" + NOTIFY.pattern, proc_text)
        if assigned:
            return assigned.group(1)
    return None


def notification_problems(code, blanked, procs, call, needed):
    """The call's first argument must be a notification whose procedure is exported and takes `needed`."""
    problems = []
    for m in re.finditer(call, blanked):
        line = line_of(blanked, m.start())
        proc = enclosing(procs, m.start())
        args = call_arguments(code, m.end() - 1)
        target = notification_target(args[0] if args else "", code[proc["body"] : proc["end"]] if proc else "")
        if target is None:
            problems.append(f"line {line}: {blanked[m.start():m.end() - 1].strip('.( ')} takes no ОписаниеОповещения first")
            continue
        handler = next((p for p in procs if p["name"] == target), None)
        if handler is None:
            problems.append(f"line {line}: the notification names {target}, which the module lacks")
        elif not handler["export"]:
            problems.append(f"line {line}: the notification's procedure {target} is not Экспорт")
        elif len(handler["params"]) != needed:
            problems.append(f"line {line}: {target} takes {len(handler['params'])} parameters, "
                            f"the platform passes {needed}")
    return problems


def member_problems(code, blanked, kind, procs, table, notes, used):
    problems = []
    group_of = {n["name"]: n["group"] for n in notes}
    created = CREATE.findall(code)
    awaited_results = {}  # (procedure start, variable) of `X = Ждать obj.<Name>Асинх(...)`
    for var in {v for v, _, _ in created}:
        for m in re.finditer(rf"(?<![\w.]){re.escape(var)}\.(\w+)", blanked):
            member, end = m.group(1), m.end()
            line = line_of(blanked, m.start())
            proc = enclosing(procs, m.start())
            rest = blanked[end:]
            if not re.match(r"\s*\(", rest):
                prop = table.prop(member)
                if prop is None:
                    problems.append(f"line {line}: {var}.{member} is no property of the add-in")
                    continue
                used.add(prop.english)
                if kind != "sync" and not on_server(proc):
                    problems.append(f"line {line}: {member} is read or written synchronously")
                writes = re.match(r"\s*=", rest) and re.search(r"(^|;)\s*$", blanked[: m.start()].split("\n")[-1])
                if writes and not prop.writable or not writes and not prop.readable:
                    problems.append(f"line {line}: {member} cannot be {'written' if writes else 'read'}")
                continue
            method, form = member_form(member, table)
            if method is None:
                problems.append(f"line {line}: {var}.{member}() is no method of the add-in")
                continue
            used.add(method.english)
            args = call_arguments(code, end + rest.index("("))
            if on_server(proc):
                if form != "direct":
                    problems.append(f"line {line}: {member} on the server, where calls are synchronous")
                if group_of.get(method.english) not in SERVER_GROUPS:
                    problems.append(f"line {line}: {member} on the server, where its windows or events never come")
            elif kind != "sync" and form == "direct":
                problems.append(f"line {line}: {member} is a synchronous call; the module calls "
                                f"{member}Асинх or НачатьВызов{member}")
            if form == "begin":
                if not args:
                    problems.append(f"line {line}: {member} takes no ОписаниеОповещения first")
                args = args[1:]
            if form == "promise":
                before = statement_start(blanked, m.start())
                if re.search(r"\bЖдать\s*$", before):
                    target = re.fullmatch(r"\s*(\w+)\s*=\s*Ждать\s*", before)
                    if target and proc is not None:
                        awaited_results[(proc["start"], target.group(1))] = m.start()
                elif before.strip():
                    problems.append(f"line {line}: {member} gives a promise, used as a value without Ждать")
            if len(args) > method.params:
                problems.append(f"line {line}: {member} takes {method.params} arguments, given {len(args)}")
            for p in range(method.params):
                if (p >= len(args) or not args[p]) and method.defaults[p] is None:
                    problems.append(f"line {line}: {member} leaves out argument {p + 1}, which has no default")
    # An awaited call gives the call's result: its value is Значение, its arguments Параметры.
    for (start, var), at_pos in awaited_results.items():
        proc = next(p for p in procs if p["start"] == start)
        for m in re.finditer(rf"(?<![\w.]){var}\b(?!\s*=[^=])", blanked[at_pos : proc["end"]]):
            if not re.match(r"\.(Значение|Параметры|Value|Parameters)\b", blanked[at_pos + m.end() :]):
                problems.append(f"line {line_of(blanked, at_pos + m.start())}: {var}, the call result, is used "
                                f"as the method's value (its value is {var}.Значение)")
    if not created:
        problems.append('no object made with Новый("AddIn.<name>.<extension>")')
    return problems, created


def event_problems(code, procs, kind, events):
    name = EVENT_HANDLER[kind]
    handler = next((p for p in procs if p["name"] == name), None)
    if handler is None or [p.lower() for p in handler["params"]] != ["источник", "событие", "данные"]:
        return [f"no Процедура {name}(Источник, Событие, Данные)"]
    problems = []
    if kind == "form" and handler["directive"] != "НаКлиенте":
        problems.append(f"{name} is not &НаКлиенте")
    body = code[handler["body"] : handler["end"]]
    known = {e["source"] for e in events} | {e["event"] for e in events}
    by_event = {e["event"]: e["source"] for e in events}
    for lit in re.findall(r'"([A-Z][A-Z0-9_]+)"', body):
        if lit not in known:
            problems.append(f'the handler names "{lit}", which the add-in never raises')
    sources = [(m.start(), m.group(1)) for m in re.finditer(r'\bИсточник\s*=\s*"(\w+)"', body)]
    told = set()
    for m in re.finditer(r'\bСобытие\s*=\s*"(\w+)"', body):
        told.add(m.group(1))
        before = [s for p, s in sources if p < m.start()]
        if m.group(1) in by_event and (not before or before[-1] != by_event[m.group(1)]):
            problems.append(f"{m.group(1)} is not handled under Источник = \"{by_event[m.group(1)]}\"")
    wanted = set(by_event) if kind != "form" else set()
    for event in sorted(wanted - told):
        problems.append(f"the handler does not tell apart {by_event[event]} {event}")
    if not told:
        problems.append("the handler tells no event apart")
    return problems


def module_problems(text, kind, table, notes, events):
    code, blanked, _ = split_module(text)
    problems = block_problems(blanked)
    procs = procedures(blanked)

    attach = ATTACH[kind].search(code)
    if not attach:
        problems.append(f"no attachment of ОбщийМакет.V8Uzi as Native, НеИзолированно of the {kind} form")
    for k in {kind, "sync"}:
        for m in re.finditer(rf"(?<![\w.]){ATTACH_CALL[k]}\(", blanked):
            if not any(a.start() <= m.start() < a.end() for a in ATTACH[k].finditer(code)):
                problems.append(f"line {line_of(blanked, m.start())}: {ATTACH_CALL[k]} does not attach "
                                "ОбщийМакет.V8Uzi as Native, НеИзолированно")
    if not INSTALL[kind].search(code):
        problems.append(f"no installation of ОбщийМакет.V8Uzi of the {kind} form")
    if kind == "async":
        for m in re.finditer(r"(?<![\w.])(ПодключитьВнешнююКомпоненту|УстановитьВнешнююКомпоненту)\(", blanked):
            problems.append(f"line {line_of(blanked, m.start())}: {m.group(1)} is synchronous")
    if kind == "form":
        server = [p for p in procs if on_server(p)]
        if not any(p["directive"] == "НаСервереБезКонтекста" for p in server):
            problems.append("no &НаСервереБезКонтекста procedure")
        elif not any(ATTACH["sync"].search(code, p["body"], p["end"]) for p in server):
            problems.append("the server part does not attach the add-in")
        if "события на сервере не доставляются" not in text.lower():
            problems.append("no comment that events are not delivered on the server")
    for m in re.finditer(r"\bЖдать\b", blanked):
        proc = enclosing(procs, m.start())
        if proc is None or not proc["async"]:
            problems.append(f"line {line_of(blanked, m.start())}: Ждать outside an Асинх procedure")
    for call, needed in NOTIFY_CALLS:
        problems += notification_problems(code, blanked, procs, call, needed)

    used = set()
    found, created = member_problems(code, blanked, kind, procs, table, notes, used)
    problems += found
    for var, name, extension in created:
        if attach and name != attach.group(1):
            problems.append(f"AddIn.{name}: the package was attached as {attach.group(1)}")
        if extension != table.extension:
            problems.append(f"AddIn.{name}.{extension}: the add-in's extension is {table.extension}")
    if kind != "form":
        groups = {}
        for n in notes:
            groups.setdefault(n["group"], set()).add(n["name"])
        for group, names in sorted(groups.items()):
            if group != "inert" and not names & used:
                problems.append(f"no member of the group {group} is used ({', '.join(sorted(names))})")
    return problems + event_problems(code, procs, kind, events)


# Faults the check must find: (module, what, text in the module, replacement, words of the expected problem).
MUTATIONS = [
    ("V8UziSync.bsl", "a misspelt method", "V8Uzi.Пинг(", "V8Uzi.Пинк(", "no method"),
    ("V8UziSync.bsl", "a method in other letter case", "V8Uzi.МойIP(", "V8Uzi.МойIp(", "no method"),
    ("V8UziSync.bsl", "too many arguments", 'V8Uzi.Пинг("server1c")', 'V8Uzi.Пинг("server1c", 1000, 1)', "takes 2 arguments"),
    ("V8UziSync.bsl", "a required argument left out", "V8Uzi.MD5Файла(ИмяФайла)", "V8Uzi.MD5Файла()", "no default"),
    ("V8UziSync.bsl", "a required argument left empty", "Информация(Сервер, Домен,", "Информация(Сервер, ,", "no default"),
    ("V8UziSync.bsl", "a misspelt property", "V8Uzi.ИнтервалТаймера = ", "V8Uzi.ИнтервалТаймер = ", "no property"),
    ("V8UziSync.bsl", "an event the add-in never raises", '"FILE_MODIFIED"', '"FILE_CHANGED"', "never raises"),
    ("V8UziSync.bsl", "an event under the other source", 'Источник = "NET_DLL"', 'Источник = "TARVEX_OTHER"', "not handled under"),
    ("V8UziSync.bsl", "an isolated attachment", ".НеИзолированно);\n\tЕсли Не Подключена Тогда\n\t\t//",
     ".Изолированно);\n\tЕсли Не Подключена Тогда\n\t\t//", "as Native, НеИзолированно"),
    ("V8UziSync.bsl", "no installation", 'УстановитьВнешнююКомпоненту("ОбщийМакет.V8Uzi");', "", "no installation"),
    ("V8UziSync.bsl", "the class name for the extension", '"AddIn.V8Uzi.V8Uzi"', '"AddIn.V8Uzi.TV8Net"', "extension is"),
    ("V8UziSync.bsl", "a block left open", "КонецЕсли;", "", "closes"),
    ("V8UziSync.bsl", "a group left out", "V8Uzi.СоздатьIMAP();\n\tV8Uzi.IMAPСообщение(Текст);", "Сообщить(Текст);",
     "group relay"),
    ("V8UziSync.bsl", "no event handler", "Процедура ОбработкаВнешнегоСобытия(", "Процедура ВнешнееСобытие(", "no Процедура"),
    ("V8Uzi.bsl", "a synchronous call where they are forbidden", "V8Uzi.МойIPАсинх()", "V8Uzi.МойIP()", "synchronous call"),
    ("V8Uzi.bsl", "a misspelt asynchronous name", "V8Uzi.ПингАсинх(", "V8Uzi.ПингАсинк(", "no method"),
    ("V8Uzi.bsl", "the asynchronous form of no method", "V8Uzi.ТаймерАсинх(60000, 0)", "V8Uzi.ТаймерыАсинх(60000, 0)",
     "no method"),
    ("V8Uzi.bsl", "too many arguments to an asynchronous call", 'V8Uzi.ПингАсинх("server1c")',
     'V8Uzi.ПингАсинх("server1c", 1000, 1)', "takes 2 arguments"),
    ("V8Uzi.bsl", "a promise used without Ждать", "Ответ = Ждать V8Uzi.ПингАсинх", "Ответ = V8Uzi.ПингАсинх", "without Ждать"),
    ("V8Uzi.bsl", "the call result taken for the value", "Если Не Ответ.Значение Тогда", "Если Не Ответ Тогда",
     "the call result"),
    ("V8Uzi.bsl", "Ждать in a procedure that is not Асинх", "Асинх Процедура НастроитьТаймерыАсинх()",
     "Процедура НастроитьТаймерыАсинх()", "Ждать outside"),
    ("V8Uzi.bsl", "a synchronous attachment", "Подключена = Ждать ПодключитьВнешнююКомпонентуАсинх(",
     "Подключена = ПодключитьВнешнююКомпоненту(", "is synchronous"),
    ("V8Uzi.bsl", "no installation", 'Ждать УстановитьВнешнююКомпонентуАсинх("ОбщийМакет.V8Uzi");', "", "no installation"),
    ("V8Uzi.bsl", "an event left out", 'Событие = "BACK_TIMER_EVENT"', 'Событие = "MAIN_TIMER_EVENT"', "BACK_TIMER_EVENT"),
    ("V8UziForm.bsl", "a misspelt НачатьВызов name", "V8Uzi.НачатьВызовПинг(", "V8Uzi.НачатьВызовПинк(", "no method"),
    ("V8UziForm.bsl", "a НачатьВызов without its notification",
     'V8Uzi.НачатьВызовЗадержка(Новый ОписаниеОповещения("ПослеЗадержки", ЭтотОбъект), 2000)',
     "V8Uzi.НачатьВызовЗадержка(2000)", "no ОписаниеОповещения"),
    ("V8UziForm.bsl", "a notification's procedure with other parameters",
     "Процедура ПослеПинга(Ответил, ПараметрыВызова, Сервер) Экспорт", "Процедура ПослеПинга(Ответил, Сервер) Экспорт",
     "the platform passes 3"),
    ("V8UziForm.bsl", "a notification's procedure not exported",
     "Процедура ПослеЗадержки(Результат, ПараметрыВызова, ДополнительныеПараметры) Экспорт",
     "Процедура ПослеЗадержки(Результат, ПараметрыВызова, ДополнительныеПараметры)", "not Экспорт"),
    ("V8UziForm.bsl", "a notification naming no procedure", '"ПослеЗапросаКаталога", ЭтотОбъект',
     '"ПослеЗапроса", ЭтотОбъект', "the module lacks"),
    ("V8UziForm.bsl", "the attachment's notification with other parameters",
     "Процедура ПослеУстановки(ДополнительныеПараметры) Экспорт", "Процедура ПослеУстановки() Экспорт",
     "the platform passes 1"),
    ("V8UziForm.bsl", "a synchronous call on the client",
     'V8Uzi.НачатьВызовПинг(Новый ОписаниеОповещения("ПослеПинга", ЭтотОбъект, "server1c"), "server1c", 1000)',
     'V8Uzi.Пинг("server1c", 1000)', "synchronous call"),
    ("V8UziForm.bsl", "a window method on the server", "Компонента.МойIP()", "Компонента.ИдентификаторГлавногоОкна()",
     "on the server"),
    ("V8UziForm.bsl", "an asynchronous call on the server", "Компонента.MD5Файла(ИмяФайла)",
     "Компонента.MD5ФайлаАсинх(ИмяФайла)", "on the server"),
    ("V8UziForm.bsl", "no server part", "&НаСервереБезКонтекста\nФункция", "&НаКлиенте\nФункция",
     "no &НаСервереБезКонтекста"),
    ("V8UziForm.bsl", "no word on events on the server", "события на сервере не доставляются", "события есть",
     "not delivered on the server"),
    ("V8UziForm.bsl", "an event the add-in never raises", '"THREAD_ERROR"', '"THREAD_FAILED"', "never raises"),
    ("V8UziForm.bsl", "the form's handler on the server", "&НаКлиенте\nПроцедура ВнешнееСобытие",
     "&НаСервере\nПроцедура ВнешнееСобытие", "is not &НаКлиенте"),
]


# Changes the check must accept: (module, what, text, replacement).
ACCEPTED = [
    ("V8UziSync.bsl", "the English name of a method", "V8Uzi.Пинг(", "V8Uzi.Ping("),
    ("V8UziSync.bsl", "the English name of the property", "V8Uzi.ИнтервалТаймера = ", "V8Uzi.PropertyMainTimerInterval = "),
    ("V8UziSync.bsl", "an argument with a default left empty", "V8Uzi.Таймер(3000, 1)", "V8Uzi.Таймер(, 1)"),
    ("V8Uzi.bsl", "the English asynchronous name", "V8Uzi.ПингАсинх(", "V8Uzi.PingAsync("),
    ("V8Uzi.bsl", "the English name under the Russian suffix", "V8Uzi.ПингАсинх(", "V8Uzi.PingАсинх("),
    ("V8UziForm.bsl", "the English НачатьВызов name", "V8Uzi.НачатьВызовПинг(", "V8Uzi.BeginCallingPing("),
]


def mutation_failures(texts, table, notes, events):
    failures = []
    for module, what, old, new in ACCEPTED:
        text = texts[module]
        found = module_problems(text.replace(old, new, 1), MODULES[module], table, notes, events) if old in text else ["absent"]
        if found:
            failures.append(f"{module}: the check refuses {what}: {found}")
    for module, what, old, new, expected in MUTATIONS:
        text = texts[module]
        if old not in text:
            failures.append(f"{module}: the check of {what} has nothing to change: the module lacks {old!r}")
            continue
        found = module_problems(text.replace(old, new, 1), MODULES[module], table, notes, events)
        if not any(expected in p for p in found):
            failures.append(f"{module}: the check misses {what} (found: {found})")
    return failures


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    texts = {}
    for module in MODULES:
        with open(os.path.join(SAMPLES, module), encoding="utf-8-sig") as f:
            texts[module] = f.read()
    problems = [f"{name}: a sample of no kind the check knows (MODULES)"
                for name in sorted(os.listdir(SAMPLES)) if name.endswith(".bsl") and name not in MODULES]
    try:
        table = at.parse_describe(at.describe(argv[1]))
        for module, kind in MODULES.items():
            problems += [f"{module}: {p}" for p in module_problems(texts[module], kind, table, at.notes(), at.events())]
        problems += mutation_failures(texts, table, at.notes(), at.events())
    except (at.TableError, ValueError) as e:
        problems = [str(e)]
    for p in problems:
        print(f"SampleModule: {p}")
    print(f"SampleModule: {', '.join(MODULES)}: " + ("sound" if not problems else f"{len(problems)} problems"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
