#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh PROGRAM.exe [ARGS...]
# The Wine prefix is made once in a temporary folder and shared by every process that sees the same
# VTL_WINEPREFIX (ctest runs many test processes; the first one to arrive makes it, under a lock).
# Headless and quiet: no debug output, no Mono/Gecko install prompts, no display needed.
set -euo pipefail

export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEARCH=win64
unset DISPLAY

if [ -z "${VTL_WINEPREFIX:-}" ]; then
  # One prefix per user and build folder; tests that run in parallel reuse it.
  VTL_WINEPREFIX="${TMPDIR:-/tmp}/vtl-wine-$(id -u)"
fi
export WINEPREFIX="$VTL_WINEPREFIX"
export VTL_WINEPREFIX

if [ ! -f "$WINEPREFIX/.vtl-ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$WINEPREFIX/.vtl-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    # Optional set-up hook, e.g. trusting the test certificate (scripts/wine-trust-cert.sh).
    touch "$WINEPREFIX/.vtl-ready"
  fi
  flock -u 9
  exec 9>&-
fi

# Keep one server alive between the many short test processes: starting it costs about a second each time.
wineserver -p60 >/dev/null 2>&1 || true
exec wine "$@"
