#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PROGRAM.exe [ARGS...]
# The Wine prefix is made once in a temporary folder and shared by every process that sees the same
# VTL_WINEPREFIX (ctest runs many test processes; the first one to arrive makes it, under a lock).
# Headless and quiet: no debug output, no Mono/Gecko install prompts, no display needed.
set -euo pipefail

export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
# Headless unless the caller runs us on a display of our own (scripts/wine-display-run.sh).
if [ -z "${VTL_WINE_DISPLAY:-}" ]; then unset DISPLAY; fi

if [ -z "${VTL_WINEPREFIX:-}" ]; then
  # One prefix per user and build folder; tests that run in parallel reuse it.
  VTL_WINEPREFIX="${TMPDIR:-/tmp}/vtl-wine-$(id -u)"
fi
export WINEPREFIX="$VTL_WINEPREFIX"
export VTL_WINEPREFIX

# Everything that starts Wine's shared pieces happens under one lock: the prefix is made once, and the
# server that every test process talks to is started by one process at a time. Servers started side by
# side can reset the connection of a client that reached the losing one ("recvmsg: Connection reset").
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [ ! -f "$WINEPREFIX/.vtl-ready" ]; then
  rm -rf "$WINEPREFIX"
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vtl-ready"
fi
# Keep one server alive between the many short test processes: starting it costs about a second each
# time. When one is already running this returns at once. With VTL_WINE_KEEP_SERVER=1 it never times
# out (the caller kills it): a server that quits on its idle time-out can reset a client connecting
# at that moment.
if [ "${VTL_WINE_KEEP_SERVER:-}" = 1 ]; then persist=-p; else persist=-p60; fi
if wineserver "$persist" >/dev/null 2>&1 9>&-; then
  # A new server. Its first program starts Wine's own background processes (services, devices,
  # desktop), which live as long as the server and keep that program's error stream open: start them
  # from a silent program, or a test runner would wait on the first test's output until they end.
  wine cmd /c exit </dev/null >/dev/null 2>&1 9>&- || true
fi
flock -u 9
exec 9>&-
# wine keeps this process id: Linux programs that a test starts (tests/support/unix_child.py) watch it
# and end when the test does.
export VTL_WINE_PID=$$
exec wine "$@"
