#!/usr/bin/env python3
"""test-skips.py JUNIT_XML...: counts the tests that CTest skipped (exit code 77: no root, no namespaces)
in the JUnit files that `ctest --output-junit` wrote, names each with the reason it printed, and fails
when CI=true: CI runs as root where namespaces can be made, so every test can run there and a skip
means a test that silently stopped running."""
import os
import sys
import xml.etree.ElementTree as ET


def skipped(path):
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        sys.exit(f"test-skips: no test results in {path}: {error}")
    for case in root.iter("testcase"):
        if case.find("skipped") is not None:
            output = (case.findtext("system-out") or "").strip().splitlines()
            yield case.get("name"), output[-1] if output else "no reason given"


def main(paths):
    found = [entry for path in paths for entry in skipped(path)]
    print(f"skipped tests: {len(found)}")
    for name, reason in found:
        print(f"  {name}: {reason}")
    if found and os.environ.get("CI") == "true":
        print("test-skips: CI can run every test, yet some were skipped", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} JUNIT_XML...")
    sys.exit(main(sys.argv[1:]))
