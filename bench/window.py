#!/usr/bin/env python3
"""The launcher window's costs on a virtual display: process start to first paint, the memory of the whole
process tree (sum of PSS) after a minute on the page, and the CPU it uses while idle.

Usage: bench/window.py LAUNCHER [--runs N] [--settle SECONDS] [--idle SECONDS]
Two pages are timed, each given through VANTOREL_WEB_DIR:
  - a bare bench page: what the toolkit alone costs;
  - the launcher's own page (index.html, app.css, app.js of the source tree, brand art inlined as the
    launcher inlines it) with a few lines appended to its script that report, through the bridge, the
    first painted frame and the first frame that shows a screen filled from the bridge's state.
A report is a setting the bridge writes into the settings file, which this script reads. The first run
has a home folder nobody used before (a player's first start); the others reuse it, as later starts do.
Needs Xvfb and xwininfo (scripts/setup.sh bench).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WEB = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "app", "web")

PAGE = """<!doctype html><html><head><meta charset="utf-8"><style>{{CSS}}</style></head>
<body><h1>Vantorel</h1><p>bench page</p><script>{{JS}}</script></body></html>"""
CSS = "html, body { margin: 0; height: 100%; background: #060a12; color: #e8d9b0; font: 20px sans-serif; }"
# Two animation frames after the first: the first frame has then been painted.
JS = """requestAnimationFrame(function () { requestAnimationFrame(function () {
  window.vantorel.call('set_setting', ['account', 'painted:' + Date.now()]);
}); });"""
# Appended to the launcher's own script: the first frame, then the first frame with a screen shown.
REPORT = """
;(function () {
  var twice = function (then) {
    requestAnimationFrame(function () { requestAnimationFrame(then); });
  };
  twice(function () {
    var first = Date.now();
    (function filled() {
      if (!document.querySelector('.screen:not([hidden])')) return setTimeout(filled, 5);
      twice(function () {
        window.vantorel.call('set_setting', ['account', 'painted:' + first + ':' + Date.now()]);
      });
    })();
  });
})();
"""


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


def start_display():
    for n in range(150, 400):
        if os.path.exists("/tmp/.X%d-lock" % n):
            continue
        server = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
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


def write_pages(work):
    """The bench page and the launcher's own page with its report appended; their folders."""
    bench = os.path.join(work, "bench-web")
    own = os.path.join(work, "own-web")
    os.makedirs(bench)
    os.makedirs(own)
    for name, text in (("index.html", PAGE), ("app.css", CSS), ("app.js", JS)):
        open(os.path.join(bench, name), "w").write(text)
    for name in ("index.html", "app.css"):
        shutil.copy(os.path.join(WEB, name), os.path.join(own, name))
    open(os.path.join(own, "app.js"), "w").write(open(os.path.join(WEB, "app.js")).read() + REPORT)
    return bench, own


class Run:
    """One start of the launcher on `web`; `paints` are the reported times after the start, in seconds."""

    def __init__(self, launcher, env, work, web, label):
        data = os.path.join(work, "data-" + label)
        shutil.rmtree(data, ignore_errors=True)
        env = dict(env, LOCALAPPDATA=data, VANTOREL_WEB_DIR=web)
        settings = os.path.join(data, "Vantorel", "settings.json")
        started = self.started = time.time()
        self.process = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.paints = None
        while time.time() - started < 120:
            try:
                account = json.load(open(settings)).get("account", "")
                if account.startswith("painted:"):
                    self.paints = [int(t) / 1000.0 - started for t in account.split(":")[1:]]
                    break
            except (OSError, ValueError):
                pass
            time.sleep(0.005)
        if self.paints is None:
            self.stop()
            sys.exit("the page never reported a painted frame (%s)" % label)

    def stop(self):
        self.process.terminate()
        self.process.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("launcher")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=60.0)
    parser.add_argument("--idle", type=float, default=30.0)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="vtl-bench-window.")
    server = None
    kept = None
    try:
        bench_web, own_web = write_pages(work)
        server, display = start_display()
        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, DISPLAY=display, HOME=home)
        for name in ("WAYLAND_DISPLAY", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"):
            env.pop(name, None)

        first = Run(args.launcher, env, work, own_web, "first")
        first.stop()
        print("first start (a home folder never used): first paint %.3f s, screen filled %.3f s" %
              tuple(first.paints))
        bench, own, filled = [], [], []
        for i in range(args.runs):
            run = Run(args.launcher, env, work, bench_web, "bench")
            run.stop()
            bench.append(run.paints[0])
            run = Run(args.launcher, env, work, own_web, "own")
            own.append(run.paints[0])
            filled.append(run.paints[1])
            if i + 1 < args.runs:
                run.stop()
            else:
                kept = run
        line = lambda values: "median %.3f s (%s)" % (statistics.median(values),
                                                       ", ".join("%.3f" % v for v in values))
        print("start to first paint, bench page: " + line(bench))
        print("start to first paint, launcher's page: " + line(own) + " (goal <= 0.8 s)")
        print("start to a filled screen, launcher's page: " + line(filled))

        time.sleep(max(0.0, args.settle - (time.time() - kept.started)))
        pids = tree(kept.process.pid)
        print("processes: %d; PSS after %.0f s: %.1f MB (goal <= 300 MB)" %
              (len(pids), args.settle, pss_kib(pids) / 1024.0))
        hz = os.sysconf("SC_CLK_TCK")
        before = cpu_ticks(pids)
        time.sleep(args.idle)
        used = (cpu_ticks(tree(kept.process.pid)) - before) / float(hz)
        print("idle CPU over %.0f s: %.2f %% of one core (goal <= 1 %%)" % (args.idle, 100.0 * used / args.idle))
    finally:
        if kept:
            kept.stop()
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
