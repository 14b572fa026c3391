#!/usr/bin/env bash
# Chunk-level installs against nginx on 127.0.0.1, each figure next to curl in the same run:
#   1. every connection limited to 15 MB/s (as a CDN edge limits each one): install vs curl with 8
#      parallel transfers of the same chunk objects, for six 50 MB files and for one 300 MB file;
#   2. no limit: install vs curl with 8 parallel transfers followed by sha256sum of every chunk
#      fetched (the least a verified download does), and the install's peak memory;
#   3. an update of a 1 GiB client in which one 8 MiB chunk changed: bytes downloaded;
#   4. an install of one 1 GiB file killed (SIGKILL) at 90 % of its chunks, then run again: bytes the
#      second run downloaded.
# Bytes downloaded are summed from nginx's access log. Sizes shrink with SCALE (a percentage) on a
# machine without the room or the time.
# Usage: scripts/bench_chunks.sh [BUILD_DIR] [OUT_DIR] [SCALE] [PARTS]
#   defaults: build, a temporary folder, 100, 1234 (the numbers of the parts to run)
# Needs nginx, openssl, curl, python3 and /usr/bin/time (scripts/setup.sh bench).
set -euo pipefail

build=$(realpath "${1:-build}")
out_parent=${2:-}
scale=${3:-100}
parts=${4:-1234}
tool=$build/bin/vantorel-tool
[ -x "$tool" ] || { echo "no $tool; build first" >&2; exit 2; }
source "$(dirname "$0")/https_store.sh"

work=$(mktemp -d /tmp/vtl-bench-chunks.XXXXXX)
out=${out_parent:+$(mktemp -d "$out_parent/vtl-bench-out.XXXXXX")}
out=${out:-$work/out}
mkdir -p "$out"
cleanup() { stop_https; rm -rf "$work" "$out"; }
trap cleanup EXIT

mb() { echo $(( $1 * scale / 100 * 1000000 )); }
mib() { echo $(( ($1 << 20) * scale / 100 )); }
random_bytes() { openssl enc -aes-128-ctr -nosalt -pass "pass:$2" -in /dev/zero 2>/dev/null | head -c "$1" || true; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# serve STORE LIMIT: nginx over STORE, each connection limited to LIMIT ("0": none), logging every
# request with the bytes it sent.
serve() {
  stop_https
  rm -f "$work/access.log"
  https_server_extra="limit_rate $2; access_log $work/access.log combined;"
  serve_https "$1" "$work/nginx"
}
# In the combined format the request's path is the 7th field and the bytes of the body sent the 10th.
sent_bytes() { awk '$7 ~ /^\/chunks\// { s += $10 } END { print s + 0 }' "$work/access.log" 2>/dev/null || echo 0; }
chunk_requests() { awk '$7 ~ /^\/chunks\// { n++ } END { print n + 0 }' "$work/access.log" 2>/dev/null || echo 0; }

# curl_config STORE DEST: one transfer per chunk of every file, as curl -K reads them.
curl_config() {
  python3 - "$1/manifest.json" "$https_base" "$2" <<'PY'
import json, sys
manifest, base, out = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
for n, d in enumerate(d for f in manifest["files"] for d in f["chunks"]):
    print(f'url = "{base}chunks/{d[:2]}/{d}"\noutput = "{out}/{n}"')
PY
}

# race NAME STORE [SHA]: install STORE into an empty folder and fetch it with curl, both timed.
race() {
  local name=$1 store=$2 with_sha=${3:-}
  curl_config "$store" "$out/curl" > "$work/curl.cfg"
  rm -rf "$out/curl" "$out/target"; mkdir -p "$out/curl"; sync
  local start curl_s install_s rss
  start=$(now)
  curl -sS --fail --parallel --parallel-max 8 --cacert "$https_ca" -K "$work/curl.cfg" 2> "$work/curl.err" ||
    { cat "$work/curl.err" >&2; exit 1; }
  [ -z "$with_sha" ] || sha256sum "$out"/curl/* > /dev/null
  curl_s=$(since "$start")
  rm -rf "$out/curl"; sync
  start=$(now)
  /usr/bin/time -v -o "$work/time.txt" "$tool" install "$https_base" "$out/target" --ca-file "$https_ca" > "$work/install.log" 2>&1
  install_s=$(since "$start")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  printf '%s: install %.2f s, curl%s %.2f s, ratio %s, install peak memory %.1f MiB\n' "$name" "$install_s" \
    "${with_sha:+ and sha256sum}" "$curl_s" "$(ratio "$curl_s" "$install_s")" "$(awk -v r="$rss" 'BEGIN { print r / 1024 }')"
}

publish() { "$tool" publish "$1" "$2" > /dev/null 2>&1; }

echo "== load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores, scale $scale %"
runs() { [[ $parts == *$1* ]]; }
load() { echo "(load $(cut -d' ' -f1-3 /proc/loadavg))"; }

if runs 1 || runs 2; then
six=$work/six; one=$work/one
mkdir -p "$six/Data" "$one/Data"
for i in 1 2 3 4 5 6; do random_bytes "$(mb 50)" "six$i" > "$six/Data/part-$i.MPQ"; done
random_bytes "$(mb 300)" one > "$one/Data/one.MPQ"
publish "$six" "$work/store-six"; publish "$one" "$work/store-one"
fi

if runs 1; then
echo "== 1. 15 MB/s per connection"
serve "$work/store-six" 15m; race "six 50 MB files" "$work/store-six"; load
serve "$work/store-one" 15m; race "one 300 MB file" "$work/store-one"; load
fi

if runs 2; then
echo "== 2. no limit"
serve "$work/store-six" 0; race "six 50 MB files" "$work/store-six" sha; load
serve "$work/store-one" 0; race "one 300 MB file" "$work/store-one" sha; load
fi
rm -rf "$work"/six "$work"/one "$work"/store-six "$work"/store-one

if runs 3; then
echo "== 3. update of a 1 GiB client with one changed chunk"
client=$work/client; mkdir -p "$client/Data"
for i in 1 2 3 4; do random_bytes "$(mib 256)" "client$i" > "$client/Data/common-$i.MPQ"; done
publish "$client" "$work/store"
serve "$work/store" 0
rm -rf "$out/target"
"$tool" install "$https_base" "$out/target" --ca-file "$https_ca" > /dev/null 2>&1
printf 'X' | dd of="$client/Data/common-3.MPQ" bs=1 seek=$(( $(mib 256) / 2 )) conv=notrunc status=none
publish "$client" "$work/store"
: > "$work/access.log"
start=$(now)
"$tool" install "$https_base" "$out/target" --ca-file "$https_ca" > "$work/update.log" 2>&1
update_s=$(since "$start")
printf 'update: %.2f s, chunk requests: %d, %.1f MiB downloaded (goal <= 16 MiB); %s\n' "$update_s" \
  "$(chunk_requests)" "$(awk -v b="$(sent_bytes)" 'BEGIN { print b / 1048576 }')" "$(grep reused "$work/update.log")"
load
rm -rf "$client" "$work/store" "$out/target"
fi

if runs 4; then
echo "== 4. resume after SIGKILL at 90 % of a 1 GiB file"
big=$work/big; mkdir -p "$big/Data"
random_bytes "$(mib 1024)" big > "$big/Data/huge.MPQ"
publish "$big" "$work/store"
chunks=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['files'][0]['chunks']))" "$work/store/manifest.json")
# Limited per connection, so that the kill lands while chunks are in flight.
serve "$work/store" 15m
"$tool" install "$https_base" "$out/target" --ca-file "$https_ca" > /dev/null 2>&1 &
pid=$!
until [ "$(chunk_requests)" -ge $(( chunks * 9 / 10 )) ]; do sleep 0.05; done
kill -9 "$pid"; wait "$pid" 2>/dev/null || true
first=$(sent_bytes)
: > "$work/access.log"
"$tool" install "$https_base" "$out/target" --ca-file "$https_ca" > "$work/resume.log" 2>&1
size=$(stat -c %s "$big/Data/huge.MPQ")
awk -v f="$first" -v s="$(sent_bytes)" -v t="$size" 'BEGIN {
  printf "resume: killed after %.1f MiB had been sent; the second run downloaded %.1f MiB, %.1f %% of the file (goal <= 15 %%)\n", f / 1048576, s / 1048576, 100 * s / t }'
grep reused "$work/resume.log"
cmp "$big/Data/huge.MPQ" "$out/target/Data/huge.MPQ" && echo "resumed file matches"
load
fi
