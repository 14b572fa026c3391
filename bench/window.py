#!/usr/bin/env python3
"""The launcher window's costs on a virtual display: process start to first paint, the memory of the whole
process tree (sum of PSS) after a minute on the page, and the CPU it uses while idle.

Usage: bench/window.py LAUNCHER [--settle SECONDS] [--idle SECONDS]
The page is a bench page of its own (given through VANTOREL_WEB_DIR) that reports its first painted frame
through the bridge, which writes it into the settings file; the launcher's own page cannot report it.
Needs Xvfb and xwininfo (scripts/setup.sh bench).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>{{CSS}}</style></head>
<body><h1>Vantorel</h1><p>bench page</p><script>{{JS}}</script></body></html>"""
CSS = "html, body { margin: 0; height: 100%; background: #060a12; color: #e8d9b0; font: 20px sans-serif; }"
# Two animation frames after the first: the first frame has then been painted.
JS = """requestAnimationFrame(function () { requestAnimationFrame(function () {
  window.vantorel.call('set_setting', ['account', 'painted:' + Date.now()]);
}); });"""


def tree(root):
    """The process ids of `root` and every descendant."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                stat = open("/proc/%s/stat" % name).read()
                parents[int(name)] = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError):
                pass
    found, todo = [root], [root]
    while todo:
        parent = todo.pop()
        for pid, ppid in parents.items():
            if ppid == parent and pid not in found:
                found.append(pid)
                todo.append(pid)
    return found


def pss_kib(pids):
    total = 0
    for pid in pids:
        try:
            for line in open("/proc/%d/smaps_rollup" % pid):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def cpu_ticks(pids):
    total = 0
    for pid in pids:
        try:
            stat = open("/proc/%d/stat" % pid).read()
            fields = stat[stat.rindex(")") + 2:].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, ValueError):
            pass
    return total


def start_display(work):
    for n in range(150, 400):
        if os.path.exists("/tmp/.X%d-lock" % n):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(300):
            if subprocess.call(["xwininfo", "-root", "-display", ":%d" % n], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL) == 0:
                return server, ":%d" % n
            if server.poll() is not None:
                break
            time.sleep(0.1)
        server.kill()
    sys.exit("no virtual display could be started")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("--settle", type=float, default=60.0)
    parser.add_argument("--idle", type=float, default=30.0)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="vtl-bench-window.")
    server = None
    launcher = None
    try:
        web = os.path.join(work, "web")
        os.makedirs(web)
        for name, text in (("index.html", PAGE), ("app.css", CSS), ("app.js", JS)):
            open(os.path.join(web, name), "w").write(text)
        server, display = start_display(work)
        env = dict(os.environ, DISPLAY=display, LOCALAPPDATA=os.path.join(work, "data"), VANTOREL_WEB_DIR=web,
                   HOME=work)
        env.pop("WAYLAND_DISPLAY", None)
        settings = os.path.join(work, "data", "Vantorel", "settings.json")
        started = time.time()
        launcher = subprocess.Popen([args.launcher], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        painted = None
        while time.time() - started < 60:
            try:
                account = json.load(open(settings)).get("account", "")
                if account.startswith("painted:"):
                    painted = int(account.split(":")[1]) / 1000.0
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.005)
        if painted is None:
            sys.exit("the page never reported a painted frame")
        print("start to first paint: %.3f s (goal <= 0.8 s)" % (painted - started))
        time.sleep(max(0.0, args.settle - (time.time() - started)))
        pids = tree(launcher.pid)
        print("processes: %d; PSS after %.0f s: %.1f MB (goal <= 300 MB)" %
              (len(pids), args.settle, pss_kib(pids) / 1024.0))
        hz = os.sysconf("SC_CLK_TCK")
        before = cpu_ticks(pids)
        time.sleep(args.idle)
        used = (cpu_ticks(tree(launcher.pid)) - before) / float(hz)
        print("idle CPU over %.0f s: %.2f %% of one core (goal <= 1 %%)" % (args.idle, 100.0 * used / args.idle))
    finally:
        if launcher:
            launcher.terminate()
            launcher.wait()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
