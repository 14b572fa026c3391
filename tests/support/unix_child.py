#!/usr/bin/env python3
"""Runs one Linux program for a Windows test that runs under Wine (tests/support/child_process_wine.cpp).

usage: unix_child.py CONTROL_DIR

A Windows process under Wine can start a Linux program, but gets no handle to it: it can neither wait
for it nor end it. This script stands in between. It reads CONTROL_DIR/command.json:
  {"argv": [PROGRAM, ARG...], "log": PATH or ""}
runs the program with its output and error streams appended to the log (or discarded), and talks
back through files in CONTROL_DIR:
  exit   written (in one rename) once the program has ended: its exit code, -1 when a signal ended it
  stop   when this file appears, the program is ended: SIGTERM, and SIGKILL two seconds later
The program is ended the same way when the Wine process named by VTL_WINE_PID (set by
scripts/wine-run.sh) is gone, so a test that dies leaves no server behind.
"""
import json
import os
import subprocess
import sys
import time


def alive(pid):
    """True while process `pid` runs; an ended one that its parent has not yet reaped counts as gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def report(control, code):
    with open(os.path.join(control, "exit.tmp"), "w", encoding="utf-8") as f:
        f.write(str(code))
    os.replace(os.path.join(control, "exit.tmp"), os.path.join(control, "exit"))


def main():
    control = sys.argv[1]
    with open(os.path.join(control, "command.json"), encoding="utf-8") as f:
        command = json.load(f)
    owner = int(os.environ.get("VTL_WINE_PID", "0"))
    log = open(command["log"] or os.devnull, "ab")
    try:
        child = subprocess.Popen(command["argv"], stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    except OSError as e:
        log.write(f"cannot start {command['argv'][0]}: {e}\n".encode())
        log.close()
        report(control, 127)
        return
    log.close()
    stop = os.path.join(control, "stop")
    while child.poll() is None:
        if os.path.exists(stop) or (owner and not alive(owner)):
            child.terminate()
            try:
                child.wait(2)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
            break
        time.sleep(0.01)
    report(control, child.returncode if child.returncode >= 0 else -1)


if __name__ == "__main__":
    main()
