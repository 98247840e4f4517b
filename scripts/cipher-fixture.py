#!/usr/bin/env python3
"""Writes a table of cipher texts made by a build's EncryptString, run through its console host.

    cipher-fixture.py HOST [TABLE]
    cipher-fixture.py --code-page HOST [TABLE]

HOST is a build of the console host beside its add-in. The Windows build's (v8host.exe beside
V8Uzi.dll) runs under Wine and writes tests/fixtures/cipher-windows.tsv: run it inside
scripts/with-wine.sh, e.g.
    ./scripts/with-wine.sh build python3 scripts/cipher-fixture.py build/v8host.exe
The Linux build's (v8host beside libV8Uzi.so) writes tests/fixtures/cipher-linux.tsv:
    python3 scripts/cipher-fixture.py build/linux64/v8host
Each line of the table is a key phrase, a text and the cipher text the add-in gave for them (its first
byte is random, so each run writes other cipher texts; any of them must decipher to the text on either
system).

--code-page writes tests/fixtures/cipher-windows-codepage.tsv (or cipher-linux-codepage.tsv) in the same
form: every character of the ranges below enciphered in runs, and one beyond the basic plane, where the
Windows build writes characters that code page 1251 lacks as look-alikes or as "?". Those texts do not
come back as they went; the table says which bytes each system must make of them.
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIXTURES = os.path.join(ROOT, "tests", "fixtures")

# Every character has a byte of code page 1251 (U+0098, the byte that 1251 leaves unassigned, among them),
# so that each system enciphers the same bytes.
PHRASES = ["", "C09E1F8D2E7", "ключ", "Длинная ключевая фраза, 2024", "€\u0098№"]
TEXTS = [
    "",
    "a",
    "Привет",  # 6 characters: the plain block fills one cipher block exactly less its padding byte
    "Секрет!",  # 7: two blocks
    "12345678",
    "Ёлка и ёжик №15",  # 15: three blocks
    ("Съешь же ещё этих мягких французских булок, да выпей чаю. "
     "The quick brown fox jumps over the lazy do"),  # 100
    "«Цена» — 100 € ‰ †\u0098",  # the letters of 1251's upper half that are no Cyrillic
]

# The blocks where Windows writes some characters outside code page 1251 as look-alikes (Latin letters
# with marks, punctuation, arrows, box drawing, full-width forms); elsewhere it writes "?".
CODE_PAGE_RANGES = [(0x80, 0x2FF), (0x2000, 0x26FF), (0xFF00, 0xFFEF)]
CODE_PAGE_RUN = 48


def code_page_texts():
    chars = [chr(c) for first, last in CODE_PAGE_RANGES for c in range(first, last + 1)]
    texts = ["".join(chars[i:i + CODE_PAGE_RUN]) for i in range(0, len(chars), CODE_PAGE_RUN)]
    # Beyond the basic plane: two UTF-16 units for Windows, each one "?".
    texts.append("a\U0001F600b")
    return texts


def quote(text):
    return '"' + text.replace('"', '""') + '"'


def main():
    args = sys.argv[1:]
    code_page = bool(args) and args[0] == "--code-page"
    if code_page:
        args = args[1:]
    if len(args) not in (1, 2):
        sys.exit(__doc__)
    host = args[0]
    windows = host.endswith(".exe")
    name = ("cipher-windows" if windows else "cipher-linux") + ("-codepage" if code_page else "")
    out_path = args[1] if len(args) == 2 else os.path.join(FIXTURES, name + ".tsv")
    made_by = ("the Windows build (EncryptString of V8Uzi.dll through v8host.exe under Wine)"
               if windows else "the Linux build (EncryptString of libV8Uzi.so through v8host)")
    assert len(TEXTS[6]) == 100, len(TEXTS[6])
    cases = [("", t) for t in code_page_texts()] if code_page else [(p, t) for p in PHRASES for t in TEXTS]
    script = "".join(f"EncryptString({quote(t)}, {quote(p)})\n" for p, t in cases)
    wine_run = os.path.join(ROOT, "scripts", "wine-run.sh")
    command = [wine_run, host] if windows else [host]
    out = subprocess.run(command, input=script.encode("utf-8"), stdout=subprocess.PIPE,
                         check=True).stdout.decode("utf-8").split("\n")
    prefix = 'EncryptString = "'
    ciphers = [line[len(prefix):-1] for line in out if line.startswith(prefix) and line.endswith('"')]
    if len(ciphers) != len(cases):
        sys.exit("cipher-fixture: unexpected host output:\n" + "\n".join(out))
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(f"# Cipher texts made by {made_by},\n"
                "# texts in code page 1251; written by scripts/cipher-fixture.py (see there to regenerate).\n"
                "# key phrase<TAB>text<TAB>cipher text; phrase and text in UTF-8 here, enciphered as 1251 bytes.\n")
        if code_page:
            f.write("# Every character of " + ", ".join(f"U+{a:04X}-U+{b:04X}" for a, b in CODE_PAGE_RANGES) +
                    f" in runs of {CODE_PAGE_RUN}, and one beyond the basic plane.\n")
        for (phrase, text), cipher in zip(cases, ciphers):
            if not cipher or any(c not in "0123456789ABCDEF" for c in cipher):
                sys.exit(f"cipher-fixture: not a cipher text: {cipher!r}")
            f.write(f"{phrase}\t{text}\t{cipher}\n")
    print(f"cipher-fixture: {len(cases)} lines in {os.path.relpath(out_path, ROOT)}")


if __name__ == "__main__":
    main()
