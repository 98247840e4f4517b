#!/usr/bin/env python3
"""Writes tests/fixtures/cipher-windows.tsv: cipher texts made by the Windows build's EncryptString.

    cipher-fixture.py HOST

HOST is a build of the console host (v8host.exe) beside its V8Uzi.dll, run under Wine: run this inside
scripts/with-wine.sh, e.g.
    ./scripts/with-wine.sh build python3 scripts/cipher-fixture.py build/v8host.exe
Each line of the table is a key phrase, a text and the cipher text the add-in gave for them (its first
byte is random, so each run writes other cipher texts; any of them must decipher to the text).
"""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "tests", "fixtures", "cipher-windows.tsv")

PHRASES = ["", "C09E1F8D2E7", "ключ", "Длинная ключевая фраза, 2024"]
TEXTS = [
    "",
    "a",
    "Привет",  # 6 characters: the plain block fills one cipher block exactly less its padding byte
    "Секрет!",  # 7: two blocks
    "12345678",
    "Ёлка и ёжик №15",  # 15: three blocks
    ("Съешь же ещё этих мягких французских булок, да выпей чаю. "
     "The quick brown fox jumps over the lazy do"),  # 100
]


def quote(text):
    return '"' + text.replace('"', '""') + '"'


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    host = sys.argv[1]
    assert len(TEXTS[-1]) == 100, len(TEXTS[-1])
    cases = [(p, t) for p in PHRASES for t in TEXTS]
    script = "".join(f"EncryptString({quote(t)}, {quote(p)})\n" for p, t in cases)
    wine_run = os.path.join(ROOT, "scripts", "wine-run.sh")
    out = subprocess.run([wine_run, host], input=script.encode("utf-8"), stdout=subprocess.PIPE,
                         check=True).stdout.decode("utf-8").splitlines()
    prefix = 'EncryptString = "'
    ciphers = [line[len(prefix):-1] for line in out if line.startswith(prefix) and line.endswith('"')]
    if len(ciphers) != len(cases):
        sys.exit("cipher-fixture: unexpected host output:\n" + "\n".join(out))
    with open(OUT, "w", encoding="utf-8", newline="\n") as f:
        f.write("# Cipher texts made by the Windows build: EncryptString of V8Uzi.dll through v8host.exe under\n"
                "# Wine, ANSI code page 1251; written by scripts/cipher-fixture.py (see there to regenerate).\n"
                "# key phrase<TAB>text<TAB>cipher text; phrase and text in UTF-8 here, enciphered as 1251 bytes.\n")
        for (phrase, text), cipher in zip(cases, ciphers):
            if not cipher or any(c not in "0123456789ABCDEF" for c in cipher):
                sys.exit(f"cipher-fixture: not a cipher text: {cipher!r}")
            f.write(f"{phrase}\t{text}\t{cipher}\n")
    print(f"cipher-fixture: {len(cases)} lines in {os.path.relpath(OUT, ROOT)}")


if __name__ == "__main__":
    main()
