#!/usr/bin/env bash
# Addon install from nginx on 127.0.0.1: a 5 MB archive of 500 files (goals: <= 0.5 s end to end, peak
# memory added <= 3x the archive). Usage: scripts/bench_addon.sh [BUILD_DIR] [ROUNDS]
# Needs nginx, openssl, curl and python3 (scripts/setup.sh bench) and a build with bench_addon_install.
set -euo pipefail

build=$(realpath "${1:-build}")
rounds=${2:-5}
bench=$build/bin/bench_addon_install
[ -x "$bench" ] || { echo "no $bench; build first" >&2; exit 2; }

source "$(dirname "$0")/https_store.sh"

work=$(mktemp -d /tmp/vtl-bench-addon.XXXXXX)
cleanup() {
  stop_https
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/game" "$work/data"
: >"$work/game/Wow.exe"
# 500 files of mixed sizes, one in ten text-like and the rest incompressible: about 5 MB deflated.
python3 - "$work/www/bench.zip" <<'PY'
import os, random, sys, zipfile
random.seed(5)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("BenchAddon/BenchAddon.toc", "## Interface: 30300\n## Title: Bench\n")
    for i in range(499):
        size = random.randint(4500, 18000)
        if i % 10:
            data = os.urandom(size)
        else:
            data = ("local x%d = %d -- filler line of a lua file\n" % (i, i) * (size // 40)).encode()
        z.writestr("BenchAddon/%s/file%03d.%s" % ("media" if i % 2 else "code", i, "blp" if i % 2 else "lua"), data)
PY
size=$(stat -c %s "$work/www/bench.zip")
digest=$(sha256sum "$work/www/bench.zip" | cut -d' ' -f1)
serve_https "$work/www" "$work/nginx"
echo "== addon install: $((size / 1024)) KiB archive, 500 files, from nginx on 127.0.0.1 ($rounds rounds)"
LOCALAPPDATA=$work/data "$bench" "${https_base}bench.zip" "$https_ca" "$digest" "$work/game" "$rounds"
awk -v s="$size" 'BEGIN { printf "goal: <= 0.500 s; peak memory added <= %.1f MiB (3x the archive)\n", 3 * s / 1048576 }'
