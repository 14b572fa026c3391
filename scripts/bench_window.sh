#!/usr/bin/env bash
# The launcher window's start-up time, memory and idle CPU (bench/window.py) on a virtual display.
# Usage: scripts/bench_window.sh [BUILD_DIR]        default: build
# Needs Xvfb and xwininfo (scripts/setup.sh bench).
set -euo pipefail
build=$(realpath "${1:-build}")
[ -x "$build/bin/vantorel" ] || { echo "no $build/bin/vantorel; build the vantorel target first" >&2; exit 2; }
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exec python3 "$(dirname "$0")/../bench/window.py" "$build/bin/vantorel"
