#!/usr/bin/env bash
# The download limit against nginx on 127.0.0.1, through HttpSource on 8 threads as an install's
# workers fetch (bench_http_fetch --by-file): the average rate of some 10 s at 2 and at 20 MiB/s against
# the limit, and the cost of the limit's bookkeeping when it is off (a limit object set to none, as the
# launcher keeps one, against none at all), best of 3 rounds each over about 256 MiB.
# Usage: scripts/bench_limit.sh [BUILD_DIR]   (a build with -DVTL_BENCH=ON; needs nginx, openssl, curl, python3)
set -euo pipefail

build=$(realpath "${1:-build}")
tool=$build/bin/vantorel-tool
fetch=$build/bin/bench_http_fetch
[ -x "$tool" ] && [ -x "$fetch" ] || { echo "no $tool or $fetch; build with -DVTL_BENCH=ON first" >&2; exit 2; }

source "$(dirname "$0")/https_store.sh"
work=$(mktemp -d /tmp/vtl-bench-limit.XXXXXX)
trap 'stop_https; rm -rf "$work"' EXIT

random_bytes() { openssl enc -aes-128-ctr -nosalt -pass "pass:$2" -in /dev/zero 2>/dev/null | head -c "$1" || true; }
make_store() {  # NAME MIB: a client of MIB MiB in eight files, published into $work/NAME/store
  mkdir -p "$work/$1/game/Data"
  for i in 1 2 3 4 5 6 7 8; do random_bytes $(( ($2 << 20) / 8 )) "$1$i" > "$work/$1/game/Data/part-$i.MPQ"; done
  "$tool" publish "$work/$1/game" "$work/$1/store" > /dev/null 2>&1
}
make_store small 20
make_store large 200
make_store free 256
mkdir -p "$work/www"
for s in small large free; do ln -s "$work/$s/store" "$work/www/$s"; done
serve_https "$work/www" "$work/nginx"

echo "== the limit (some 10 s each)"
"$fetch" "${https_base}small/" "$https_ca" "$work/small/store/manifest.json" --by-file --limit $((2 << 20))
"$fetch" "${https_base}large/" "$https_ca" "$work/large/store/manifest.json" --by-file --limit $((20 << 20))

echo "== no limit: none at all, against a limit object set to none (best of 3)"
for mode in none off; do
  for round in 1 2 3; do
    if [ "$mode" = none ]; then
      "$fetch" "${https_base}free/" "$https_ca" "$work/free/store/manifest.json" --by-file
    else
      "$fetch" "${https_base}free/" "$https_ca" "$work/free/store/manifest.json" --by-file --limit 0
    fi
  done | sed 's/.*: //' | sort -g | tail -1 | sed "s/^/$mode: /"
done
echo "(load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
