#!/usr/bin/env bash
# Runs a Windows program under Wine on a virtual X display of its own (Xvfb, through xvfb-run), for
# tests that create windows: Wine creates none without a display. Otherwise as scripts/wine-run.sh.
#   wine-display-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
export VTL_WINE_DISPLAY=1
# A prefix, and so a Wine server and desktop, of their own: a desktop started by a program without a
# display (any of the other tests) would refuse these tests' windows for as long as it lives.
VTL_WINEPREFIX="${VTL_WINEPREFIX:-${TMPDIR:-/tmp}/vtl-wine-$(id -u)}-display"
export VTL_WINEPREFIX
exec xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$here/wine-run.sh" "$@"
