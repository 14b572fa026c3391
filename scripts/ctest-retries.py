#!/usr/bin/env python3
"""Sorts out the second attempts of a `ctest --repeat until-pass:N` run from its LastTest.log.

usage: ctest-retries.py LASTTEST_LOG

Wine itself now and then fails to start a program: the test's process ends within a fraction of a
second having printed nothing (a test program that starts prints at least GoogleTest's first line). A
test whose failed attempts were all of that kind, and which then passed, passed. A test that failed any
other way and passed at a later attempt failed by chance, which is a race to mend, so it is counted as
failed. Prints one line per test that needed more than one attempt:
  "not started: NAME"   every failed attempt was Wine failing to start it (not counted)
  "failed: NAME ..."    an attempt failed otherwise (counted as failed), with what that attempt printed
and exits with 0, or 2 when the log cannot be read.
"""
import re
import sys

# What a program that never started looks like: nothing printed, ended within this time.
NOT_STARTED_SECONDS = 1.0

HEAD = re.compile(r"^\d+/\d+ Testing: (.+)$", re.M)
# The end of a test's record: the output's end marker, its time and its result ("Test Passed.",
# "Test Failed.", or "Test Pass Reason:" / "Test Fail Reason:" followed by the reason, as for a skip).
TAIL = re.compile(r"\n<end of output>\nTest time = *([0-9.]+) sec\n-+\nTest (Pass|Fail)(?:ed\.| Reason:)\n")


def attempts(text):
    """(name, output, seconds, passed) for every attempt, in the log's order."""
    heads = list(HEAD.finditer(text))
    for i, head in enumerate(heads):
        end = heads[i + 1].start() if i + 1 < len(heads) else len(text)
        record = text[head.end():end]
        tails = list(TAIL.finditer(record))
        start = record.find("Output:\n")
        if not tails or start < 0:
            yield head.group(1).strip(), record, float("inf"), False
            continue
        tail = tails[-1]
        body = record[start + len("Output:\n"):tail.start()]
        body = re.sub(r"^-+(\n|$)", "", body, count=1)  # the dashes under "Output:"
        yield head.group(1).strip(), body, float(tail.group(1)), tail.group(2) == "Pass"


def main():
    try:
        with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
            text = f.read()
    except (IndexError, OSError) as e:
        print(f"cannot read ctest's log: {e}")
        return 2
    runs = {}
    for name, output, seconds, passed in attempts(text):
        runs.setdefault(name, []).append((output, seconds, passed))
    for name, tries in runs.items():
        if len(tries) < 2 or not tries[-1][2]:
            continue  # passed at once, or failed at the end (ctest counts that one itself)
        real = [(o, s) for o, s, p in tries[:-1] if not p and (o.strip() or s >= NOT_STARTED_SECONDS)]
        if not real:
            print(f"not started: {name}")
            continue
        output, seconds = real[0]
        print(f"failed: {name} (failed after {seconds:.2f} s, then passed at attempt {len(tries)}); it printed:")
        lines = output.rstrip("\n").split("\n")
        for line in lines[-40:]:
            print(f"    {line}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
