#!/usr/bin/env python3
"""test-skips.py JUNIT_XML...: counts the skipped tests of each build, wherever they were skipped.

Each JUNIT_XML is what `ctest --output-junit` wrote at the top of a build tree. Two kinds of skip are
counted there: a test that CTest skipped (exit code 77: no root, no namespaces), and a case that a
googletest program skipped inside itself (GTEST_SKIP), which exits 0 and is a pass to CTest. The
programs' own results (googletest's XML, test-results/RUN.xml in the same tree) name those; every run
listed in googletest-runs.txt must have left its file.

Some skips are expected: what the system under the tests cannot do, listed below with the reason. The
report prints the expected and the unexpected ones. Under CI=true an unexpected skip, or a run that left
no results, fails: CI runs as root where namespaces can be made, so every other test can run there and
such a skip means a test that silently stopped running.
"""
import fnmatch
import os
import sys
import xml.etree.ElementTree as ET

# (system, run, case pattern, reason): system "win", "linux" or "native" (the build's kind), run the
# CTest name, case a googletest "Suite.Name" pattern (None: the whole run, skipped by CTest).
EXPECTED = [
    ("win", "Watchers_test", "WatchersTest.DirectoriesMadeAfterTheStartAreWatchedAtOnceToAnyDepth",
     "Wine watches a new directory only once it has reported it"),
    ("win", "Watchers_test", "WatchersTest.ADirectoryRenamedInTheTreeIsFollowedUnderItsNewName",
     "Wine does not follow a renamed directory"),
    ("win", "Watchers_test", "WatchersTest.ADirectoryMovedInFromOutsideIsOneAdditionAndWatchedBelow",
     "Wine does not watch a directory moved in"),
    ("win", "Watchers_test", "WatchersTest.DeletingTheWatchedDirectoryEndsTheWatcher",
     "Wine keeps the change read of a deleted directory waiting"),
]


def system_of(tree):
    """The build's kind, from its CMake cache: win (a MinGW toolchain), linux or native."""
    try:
        with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
            entries = dict(line.rstrip("\n").split("=", 1) for line in cache
                           if "=" in line and not line.startswith(("#", "//")))
    except OSError:
        return "native"
    if "mingw" in entries.get("CMAKE_TOOLCHAIN_FILE:FILEPATH", "") + entries.get(
            "CMAKE_TOOLCHAIN_FILE:UNINITIALIZED", ""):
        return "win"
    if entries.get("V8UZI_LINUX_ADDIN:BOOL", "OFF").upper() in ("ON", "TRUE", "1", "YES"):
        return "linux"
    return "native"


def parse(path):
    try:
        return ET.parse(path).getroot()
    except (OSError, ET.ParseError) as error:
        sys.exit(f"test-skips: no test results in {path}: {error}")


def ctest_runs(path):
    """CTest's view: {run: status}, and the runs it skipped with the last line each printed."""
    statuses, skipped = {}, []
    for case in parse(path).iter("testcase"):
        name = case.get("name")
        if case.find("skipped") is not None:
            output = (case.findtext("system-out") or "").strip().splitlines()
            skipped.append((name, None, output[-1] if output else "no reason given"))
            statuses[name] = "skipped"
        else:
            statuses[name] = case.get("status", "run")
    return statuses, skipped


def googletest_skips(path, run):
    """The cases a googletest program skipped, with the reason it gave."""
    found = []
    for case in parse(path).iter("testcase"):
        element = case.find("skipped")
        if case.get("result") != "skipped" and element is None:
            continue
        reason = (element.get("message") or element.text or "") if element is not None else ""
        # googletest puts the place first, the reason after it.
        lines = [line for line in reason.strip().splitlines() if line.strip()]
        found.append((run, f"{case.get('classname')}.{case.get('name')}", lines[-1] if lines else "no reason given"))
    return found


def expected_reason(system, run, case):
    for kind, name, pattern, reason in EXPECTED:
        if kind == system and name == run and (
                (pattern is None and case is None) or (pattern and case and fnmatch.fnmatchcase(case, pattern))):
            return reason
    return None


def build_report(junit):
    """(system, skips, runs without results) for one build tree."""
    tree = os.path.dirname(os.path.abspath(junit))
    system = system_of(tree)
    statuses, skips = ctest_runs(junit)
    results = os.path.join(tree, "test-results")
    listed = []
    try:
        with open(os.path.join(tree, "googletest-runs.txt"), encoding="utf-8") as runs:
            listed = [line.strip() for line in runs if line.strip()]
    except OSError:
        pass
    missing = []
    for run in listed:
        if statuses.get(run) not in ("run", "fail", "failed", "passed"):
            continue  # not run this time (a filter of CTest's, a skip by CTest)
        path = os.path.join(results, run + ".xml")
        if os.path.exists(path):
            skips.extend(googletest_skips(path, run))
        else:
            missing.append(run)
    # Programs that a test's own script runs, beside those CTest runs directly.
    if os.path.isdir(results):
        for name in sorted(os.listdir(results)):
            run = name[:-4]
            if name.endswith(".xml") and run not in listed:
                skips.extend(googletest_skips(os.path.join(results, name), run))
    return system, skips, missing


def main(paths):
    expected, unexpected, missing = [], [], []
    for junit in paths:
        system, skips, absent = build_report(junit)
        where = os.path.relpath(os.path.dirname(os.path.abspath(junit)))
        for run, case, printed in skips:
            label = f"{where}: {run}" + (f" {case}" if case else "")
            reason = expected_reason(system, run, case)
            if reason is not None:
                expected.append((label, reason))
            else:
                unexpected.append((label, printed))
        missing.extend(f"{where}: {run}" for run in absent)

    print(f"skipped tests: {len(expected) + len(unexpected)} ({len(expected)} expected, "
          f"{len(unexpected)} not)")
    for label, reason in unexpected:
        print(f"  {label}: {reason}")
    if expected:
        print("expected skips:")
        for label, reason in expected:
            print(f"  {label}: {reason}")
    for label in missing:
        print(f"  {label}: ran, but left no results of its cases")
    if (unexpected or missing) and os.environ.get("CI") == "true":
        print("test-skips: CI can run every test but the expected skips, yet some were skipped "
              "or left no results", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(f"usage: {sys.argv[0]} JUNIT_XML...")
    sys.exit(main(sys.argv[1:]))
