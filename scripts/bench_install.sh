#!/usr/bin/env bash
# Install over HTTPS against plain parallel downloads: publishes about 1 GiB of mixed files into a
# chunk store, serves it with nginx on 127.0.0.1, then measures in the same run
#   (a) `vantorel-tool install https://...` into an empty folder (wall time, peak memory), and
#   (b) curl fetching the same chunk objects with 8 parallel transfers to disk, and
#   (c) bench_http_fetch --by-file: the same objects through HttpSource on 8 threads that take whole
#       files as the installer's workers do, kept in memory only: the download's share of the install.
# The installer syncs every file to the disk before it renames it into place, while curl leaves its
# output in the page cache; so curl is timed twice, on its own and followed by `sync`.
# Usage: scripts/bench_install.sh [BUILD_DIR] [MIB] [OUT_DIR]     defaults: build 1024, a temporary folder
#   OUT_DIR is where the install and curl write (for example /dev/shm, to leave the disk out).
# Needs nginx, openssl, curl, python3 and /usr/bin/time (scripts/setup.sh bench).
set -euo pipefail

build=$(realpath "${1:-build}")
mib=${2:-1024}
out_parent=${3:-}
tool=$build/bin/vantorel-tool
[ -x "$tool" ] || { echo "no $tool; build first" >&2; exit 2; }

source "$(dirname "$0")/https_store.sh"

work=$(mktemp -d /tmp/vtl-bench.XXXXXX)
out=${out_parent:+$(mktemp -d "$out_parent/vtl-bench-out.XXXXXX")}
out=${out:-$work/out}
cleanup() {
  stop_https
  rm -rf "$work" "$out"
}
trap cleanup EXIT

# Pseudo-random bytes at disk speed (AES-CTR over zeros).
# The writer of each pipe below ends by SIGPIPE once head has enough; that is not a failure.
random_bytes() { openssl enc -aes-128-ctr -nosalt -pass "pass:$2" -in /dev/zero 2>/dev/null | head -c "$1" || true; }

echo "== making ${mib} MiB of files"
src=$work/game
mkdir -p "$src/Data/enUS" "$src/Interface/AddOns/Small"
big=$(( mib * 5 / 32 ))             # five large files: 78% of the whole
for i in 1 2 3 4 5; do random_bytes $(( big << 20 )) "big$i" > "$src/Data/common-$i.MPQ"; done
text=$(( mib * 3 / 32 ))            # one text-like file
yes "Vantorel bench line, repeated to fill a text-like file" | head -c $(( text << 20 )) > "$src/Data/enUS/text.txt" || true
small_total=$(( mib - 5 * big - text ))
for i in $(seq 1 128); do          # many small files of varied sizes
  random_bytes $(( (small_total << 20) / 128 - i * 1000 )) "small$i" > "$src/Interface/AddOns/Small/f$i.lua"
done

echo "== publishing"
store=$work/store
"$tool" publish "$src" "$store" > "$work/publish.log"

echo "== starting nginx"
serve_https "$store" "$work/nginx"
base=$https_base
ca=$https_ca

# The chunk objects the install fetches: one per chunk of every file (a chunk shared by two files
# is fetched twice by the install, so curl fetches it twice as well).
python3 - "$store/manifest.json" "$base" "$out/curl" > "$work/curl.cfg" <<'PY'
import json, sys
manifest, base, out = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
n = 0
for f in manifest["files"]:
    for d in f["chunks"]:
        n += 1
        print(f'url = "{base}chunks/{d[:2]}/{d}"\noutput = "{out}/{n}"')
PY
objects=$(grep -c '^url' "$work/curl.cfg")

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
less() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }
fetch_tool=$build/bin/bench_http_fetch
best_install=""; best_curl=""; best_curl_sync=""; rss=""
for round in 1 2; do
  rm -rf "$out/curl" "$out/target"; mkdir -p "$out/curl"; sync
  start=$(now)
  /usr/bin/time -f '%U s user + %S s system' -o "$work/curl-time.txt" curl -sS --fail --parallel --parallel-max 8 --cacert "$ca" -K "$work/curl.cfg" 2> "$work/curl.err"
  curl_s=$(since "$start")
  sync
  curl_sync_s=$(since "$start")
  rm -rf "$out/curl"; sync
  if [ -x "$fetch_tool" ]; then
    /usr/bin/time -f '%U s user + %S s system' -o "$work/fetch-time.txt" \
      "$fetch_tool" "$base" "$ca" "$store/manifest.json" --by-file > "$work/fetch.txt"
    echo "fetch only: $(cat "$work/fetch.txt") ($(cat "$work/fetch-time.txt"))"
  fi
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$tool" install "$base" "$out/target" --ca-file "$ca" \
    > "$work/install.log" 2>&1
  install_s=$(since "$start")
  r=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  cpu=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {printf "%.1f s user + %.1f s system", u, s}' "$work/time.txt")
  printf 'round %d: install %.2f s (%s), curl %.2f s (%s), curl and sync %.2f s, install max RSS %d KiB\n' \
    "$round" "$install_s" "$cpu" "$curl_s" "$(cat "$work/curl-time.txt")" "$curl_sync_s" "$r"
  if less "$install_s" "$best_install"; then best_install=$install_s; fi
  if less "$curl_s" "$best_curl"; then best_curl=$curl_s; fi
  if less "$curl_sync_s" "$best_curl_sync"; then best_curl_sync=$curl_sync_s; fi
  if [ -z "$rss" ] || [ "$r" -gt "$rss" ]; then rss=$r; fi
done

# A second run finds nothing to do.
"$tool" install "$base" "$out/target" --ca-file "$ca" > "$work/check.log" 2>&1
grep -q "files correct, 0 to install" "$work/check.log" || { echo "the second install found work:" >&2; cat "$work/check.log" >&2; exit 1; }
fetched=$(python3 -c "import json,sys; print(sum(f['size'] for f in json.load(open(sys.argv[1]))['files']))" "$store/manifest.json")
# The share of time in which some runnable task waited for a processor: on a shared machine, the
# install (which hashes every byte twice and writes it) loses more to that than curl does.
pressure=$(awk '/^some/ {sub("avg60=", "", $3); print $3 "%"}' /proc/pressure/cpu 2>/dev/null || echo "unknown")
echo "== results (load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, processor pressure $pressure; $objects chunk objects, $((fetched >> 20)) MiB fetched per run; best of 2)"
awk -v b="$fetched" -v i="$best_install" -v c="$best_curl" -v cs="$best_curl_sync" -v rss="$rss" 'BEGIN {
  printf "install: %.1f MiB/s (%.2f s)\n", b / 1048576 / i, i
  printf "curl --parallel-max 8: %.1f MiB/s (%.2f s)\n", b / 1048576 / c, c
  printf "curl --parallel-max 8, then sync: %.1f MiB/s (%.2f s)\n", b / 1048576 / cs, cs
  printf "throughput ratio install/curl: %.2f (goal >= 0.80); against curl and sync: %.2f\n", c / i, cs / i
  printf "install peak memory: %.1f MiB (goal <= 104 MiB)\n", rss / 1024
}'
