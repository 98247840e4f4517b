"""The add-in's method and property table as the console host reads it through the host interfaces
(v8host --describe), and the hand-kept data beside it in docs/: one line per method, the host events."""
import csv
import os
import re
import subprocess
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NOTES = os.path.join(ROOT, "docs", "methods-notes.tsv")
EVENTS = os.path.join(ROOT, "docs", "events.tsv")


class TableError(Exception):
    pass


@dataclass
class Method:
    index: int
    english: str
    local: str
    params: int
    defaults: list  # per parameter: None (no default) or the literal as the console host prints it
    returns_value: bool


@dataclass
class Property:
    index: int
    english: str
    local: str
    readable: bool
    writable: bool


@dataclass
class Table:
    classes: str = ""
    extension: str = ""
    version: str = ""  # as the library file states it; "-" when it states none
    methods: list = field(default_factory=list)
    properties: list = field(default_factory=list)

    def method(self, name):
        """The method called `name` in either language, or None."""
        return next((m for m in self.methods if name in (m.english, m.local)), None)

    def prop(self, name):
        return next((p for p in self.properties if name in (p.english, p.local)), None)


_METHOD = re.compile(r"^(\d+) (\S+) / (\S+) \((\d+)\)(?: defaults: (.*?))?; returns (a value|nothing)$")
_PROPERTY = re.compile(r"^property (\d+) (\S+) / (\S+)((?: readable)?)((?: writable)?)$")
_CLASSES = re.compile(r"^classes (\S+) extension (\S+)$")
_VERSION = re.compile(r"^version (\S+)$")
_LITERAL = re.compile(r'\s*("(?:[^"]|"")*"|[^,]+?)\s*(?:,|$)')


def split_defaults(text, count):
    values = []
    pos = 0
    while pos < len(text):
        m = _LITERAL.match(text, pos)
        if not m or m.end() == pos:
            raise TableError(f"cannot read the defaults '{text}'")
        values.append(None if m.group(1) == "-" else m.group(1))
        pos = m.end()
    if len(values) != count:
        raise TableError(f"{len(values)} defaults for {count} parameters in '{text}'")
    return values


def parse_describe(output):
    table = Table()
    for line in output.splitlines():
        line = line.rstrip("\r")
        if not line:
            continue
        if m := _CLASSES.match(line):
            table.classes, table.extension = m.groups()
        elif m := _VERSION.match(line):
            table.version = m.group(1)
        elif m := _METHOD.match(line):
            params = int(m.group(4))
            defaults = split_defaults(m.group(5) or "", params) if params else []
            table.methods.append(
                Method(int(m.group(1)), m.group(2), m.group(3), params, defaults, m.group(6) == "a value")
            )
        elif m := _PROPERTY.match(line):
            table.properties.append(
                Property(int(m.group(1)), m.group(2), m.group(3), bool(m.group(4)), bool(m.group(5)))
            )
        else:
            raise TableError(f"unexpected line of --describe: '{line}'")
    if not table.extension or not table.methods:
        raise TableError("--describe printed no extension name or no methods")
    return table


def describe(host):
    """Runs the console host: a Windows build (.exe) under Wine, where the caller provides the display and
    the prefix; a Linux build as it is."""
    command = [host, "--describe"]
    if host.lower().endswith(".exe"):
        command.insert(0, os.path.join(ROOT, "scripts", "wine-run.sh"))
    run = subprocess.run(command, capture_output=True, timeout=300)
    if run.returncode != 0:
        raise TableError(f"{host} --describe failed ({run.returncode}): {run.stdout.decode('utf-8', 'replace')}")
    return run.stdout.decode("utf-8")


def read_tsv(path, columns):
    with open(path, encoding="utf-8", newline="") as f:
        rows = [r for r in csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE) if r and not r[0].startswith("#")]
    if not rows or rows[0] != columns:
        raise TableError(f"{path}: the first line must name the columns {columns}")
    out = []
    for n, r in enumerate(rows[1:], 2):
        if len(r) != len(columns) or not all(r):
            raise TableError(f"{path}: row {n} needs {len(columns)} non-empty columns: {r}")
        out.append(dict(zip(columns, r)))
    return out


NOTE_COLUMNS = ["name", "group", "result", "params", "linux", "english", "russian", "empty", "пусто"]
EVENT_COLUMNS = ["source", "event", "data", "данные", "when", "когда"]


def notes():
    return read_tsv(NOTES, NOTE_COLUMNS)


def events():
    return read_tsv(EVENTS, EVENT_COLUMNS)
