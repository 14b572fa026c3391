#!/usr/bin/env bash
# The bridge's poll and state timings (bench/api_poll.cpp): publishes a sample client of about 256 MiB,
# serves it with nginx on 127.0.0.1 and times poll while install and repair jobs download it.
# Usage: scripts/bench_api.sh [BUILD_DIR] [MIB]        defaults: build 256
# Needs nginx, openssl, curl and python3 (scripts/setup.sh bench).
set -euo pipefail

build=$(realpath "${1:-build}")
mib=${2:-256}
tool=$build/bin/vantorel-tool
bench=$build/bin/bench_api_poll
[ -x "$tool" ] && [ -x "$bench" ] || { echo "no $tool or $bench; build first" >&2; exit 2; }

source "$(dirname "$0")/https_store.sh"
work=$(mktemp -d /tmp/vtl-bench-api.XXXXXX)
cleanup() {
  stop_https
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/src/Data"
for i in $(seq 1 16); do
  openssl enc -aes-128-ctr -nosalt -pass "pass:f$i" -in /dev/zero 2>/dev/null | head -c $(( (mib << 20) / 16 )) \
    > "$work/src/Data/file-$i.MPQ" || true
done
printf 'client' > "$work/src/Wow.exe"
"$tool" publish "$work/src" "$work/store" > /dev/null
serve_https "$work/store" "$work/nginx"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$https_base" "$https_ca" "$work/run"
