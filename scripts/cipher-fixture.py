#!/usr/bin/env python3
"""Writes a table of cipher texts made by a build's EncryptString, run through its console host.

    cipher-fixture.py HOST [TABLE]

HOST is a build of the console host beside its add-in. The Windows build's (v8host.exe beside
V8Uzi.dll) runs under Wine and writes tests/fixtures/cipher-windows.tsv: run it inside
scripts/with-wine.sh, e.g.
    ./scripts/with-wine.sh build python3 scripts/cipher-fixture.py build/v8host.exe
The Linux build's (v8host beside libV8Uzi.so) writes tests/fixtures/cipher-linux.tsv:
    python3 scripts/cipher-fixture.py build/linux64/v8host
Each line of the table is a key phrase, a text and the cipher text the add-in gave for them (its first
byte is random, so each run writes other cipher texts; any of them must decipher to the text on either
system).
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


def quote(text):
    return '"' + text.replace('"', '""') + '"'


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    host = sys.argv[1]
    windows = host.endswith(".exe")
    out_path = sys.argv[2] if len(sys.argv) == 3 else os.path.join(
        FIXTURES, "cipher-windows.tsv" if windows else "cipher-linux.tsv")
    made_by = ("the Windows build (EncryptString of V8Uzi.dll through v8host.exe under Wine)"
               if windows else "the Linux build (EncryptString of libV8Uzi.so through v8host)")
    assert len(TEXTS[6]) == 100, len(TEXTS[6])
    cases = [(p, t) for p in PHRASES for t in TEXTS]
    script = "".join(f"EncryptString({quote(t)}, {quote(p)})\n" for p, t in cases)
    wine_run = os.path.join(ROOT, "scripts", "wine-run.sh")
    command = [wine_run, host] if windows else [host]
    out = subprocess.run(command, input=script.encode("utf-8"), stdout=subprocess.PIPE,
                         check=True).stdout.decode("utf-8").splitlines()
    prefix = 'EncryptString = "'
    ciphers = [line[len(prefix):-1] for line in out if line.startswith(prefix) and line.endswith('"')]
    if len(ciphers) != len(cases):
        sys.exit("cipher-fixture: unexpected host output:\n" + "\n".join(out))
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(f"# Cipher texts made by {made_by},\n"
                "# texts in code page 1251; written by scripts/cipher-fixture.py (see there to regenerate).\n"
                "# key phrase<TAB>text<TAB>cipher text; phrase and text in UTF-8 here, enciphered as 1251 bytes.\n")
        for (phrase, text), cipher in zip(cases, ciphers):
            if not cipher or any(c not in "0123456789ABCDEF" for c in cipher):
                sys.exit(f"cipher-fixture: not a cipher text: {cipher!r}")
            f.write(f"{phrase}\t{text}\t{cipher}\n")
    print(f"cipher-fixture: {len(cases)} lines in {os.path.relpath(out_path, ROOT)}")


if __name__ == "__main__":
    main()
