#!/usr/bin/python3
"""Fails a test run in which a test that should have run did not.

A skipped test counts as a pass for ctest and GoogleTest alike, and a test
whose tool or interpreter was missing at configure time is simply never
registered. This reads what the run did and holds it to tests/required_tests.txt:

  - every `require NAME` (a shell pattern) matches at least one test, and
    every test it matches ran;
  - every `require label:LABEL` has at least one registered test;
  - no test was skipped or disabled unless a `may-skip` line of this run's
    kind names it.

    check_test_run.py ctest BUILD_DIR JUNIT_XML     (after ctest --output-junit)
    check_test_run.py sanitizers GTEST_JSON...      (after a --gtest_output=json run)

Each line of the list is `KEYWORD [KINDS] PATTERN  reason`; KINDS (for
`may-skip`) is a comma-separated list of run kinds.
"""
import fnmatch
import json
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

LIST = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "required_tests.txt"))
KINDS = ("ctest", "sanitizers")


def read_list(kind):
    required, labels, may_skip = [], [], []
    with open(LIST) as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            keyword = words[0]
            if keyword == "require" and len(words) >= 2:
                if words[1].startswith("label:"):
                    labels.append(words[1][len("label:"):])
                else:
                    required.append(words[1])
            elif keyword == "may-skip" and len(words) >= 3:
                kinds = words[1].split(",")
                if any(k not in KINDS for k in kinds):
                    sys.exit("%s:%d: unknown run kind in %r" % (LIST, number, words[1]))
                if kind in kinds:
                    may_skip.append(words[2])
            else:
                sys.exit("%s:%d: cannot read %r" % (LIST, number, line.strip()))
    return required, labels, may_skip


def ctest_results(build, junit):
    """Every registered test with its labels, and how each one ended."""
    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True,
                           stdout=subprocess.PIPE).stdout
    registered = {}
    for test in json.loads(shown)["tests"]:
        labels = []
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels = prop["value"]
        registered[test["name"]] = labels
    ended = {}
    for case in ET.parse(junit).getroot().iter("testcase"):
        status = case.get("status")
        if case.find("skipped") is not None and status == "run":
            status = "notrun"
        ended[case.get("name")] = status  # run, fail, notrun or disabled
    return registered, ended


def gtest_results(paths):
    ended = {}
    for path in paths:
        with open(path) as f:
            report = json.load(f)
        for suite in report.get("testsuites", []):
            for test in suite.get("testsuite", []):
                name = "%s.%s" % (suite["name"], test["name"])
                if test.get("result") == "SKIPPED":
                    ended[name] = "notrun"
                elif test.get("status") == "NOTRUN":
                    ended[name] = "disabled"
                else:
                    ended[name] = "fail" if test.get("failures") else "run"
    return {name: [] for name in ended}, ended


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in KINDS:
        sys.exit(__doc__)
    kind = sys.argv[1]
    if kind == "ctest":
        registered, ended = ctest_results(sys.argv[2], sys.argv[3])
    else:
        registered, ended = gtest_results(sys.argv[2:])
    required, labels, may_skip = read_list(kind)
    if not ended:
        sys.exit("no test ran")

    faults = []
    for pattern in required if kind == "ctest" else []:
        matches = fnmatch.filter(registered, pattern)
        if not matches:
            faults.append("%s: no such test registered" % pattern)
        for name in matches:
            if ended.get(name) != "run":
                faults.append("%s: required, but %s" % (name, ended.get(name, "not in the results")))
    for label in labels if kind == "ctest" else []:
        if not any(label in test_labels for test_labels in registered.values()):
            faults.append("label %s: no test registered" % label)
    for name, status in sorted(ended.items()):
        if status in ("notrun", "disabled") and not any(fnmatch.fnmatchcase(name, p) for p in may_skip):
            faults.append("%s: %s" % (name, "skipped" if status == "notrun" else status))

    if faults:
        faults = list(dict.fromkeys(faults))
        print("%d test%s or label%s missing or not run, against %s:" % (
            len(faults), "" if len(faults) == 1 else "s", "" if len(faults) == 1 else "s", LIST))
        for fault in faults:
            print("  " + fault)
        return 1
    print("required tests: %d tests ran, none skipped without leave" % sum(s == "run" for s in ended.values()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
