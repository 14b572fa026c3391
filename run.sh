#!/usr/bin/env bash
# Installs what it needs, builds the demo build of the launcher, makes the demo realm (scripts/demo-realm)
# and serves it with nginx on 127.0.0.1, then opens the launcher on it. Nothing reaches beyond this
# machine, and nothing is added to the system's trust store: the demo build trusts the realm's own
# certificate authority beside the system's. The realm signs its documents with a key pair made once in
# build-run/keys/, whose public key the demo build carries.
#
# With a display the player uses the window; closing it or Ctrl+C stops the server. Without one the
# window runs on a virtual display (Xvfb) and is captured once it shows the demo realm; then a player's
# first hour is walked through the launcher's page (tests/page/journey.js), with a screenshot of each
# screen. Arguments go to the launcher. VTL_DEMO_PORT: the port (the demo build is made for it).
set -euo pipefail
cd "$(dirname "$0")"
began=$(date +%s.%N)
since() { awk -v from="$1" -v now="$(date +%s.%N)" 'BEGIN { printf "%.1f", now - from }'; }
port=${VTL_DEMO_PORT:-47443}
realm=$PWD/build-run/realm
base=https://127.0.0.1:$port/
scripts/setup.sh build test page  # test: nginx, openssl and Xvfb; page: chromium and Node for the journey

build_began=$(date +%s.%N)
# The realm signs its documents with a key of its own, made once by vantorel-tool keygen and kept in the
# build folder (never in the repository); the demo build carries its public key, so it takes only them.
key=$PWD/build-run/keys/demo-realm.key
configure() {
  cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTL_TESTS=ON -DVTL_BENCH=OFF \
    -DVTL_CDN_BASE="$base" -DVTL_SITE="$base" -DVTL_REALM_HOST=127.0.0.1 -DVTL_EXTRA_CA="$realm/ca/ca.pem" \
    -DVTL_PUBLISHER_KEY="$(cat "$key.pub" 2>/dev/null || true)" >/dev/null
}
configure
if [ ! -f "$key" ]; then
  cmake --build build-run -j "$(nproc)" --target vantorel-tool
  mkdir -p "$(dirname "$key")"
  rm -f "$key.pub"
  build-run/bin/vantorel-tool keygen "$key" >/dev/null
  configure
fi
cmake --build build-run -j "$(nproc)" --target vantorel vantorel-tool fake_wow setup_stub
build_seconds=$(since "$build_began")

pids=()
cleanup() {
  local pid
  for pid in ${pids[@]+"${pids[@]}"}; do kill "$pid" 2>/dev/null || true; done
  for pid in ${pids[@]+"${pids[@]}"}; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'echo; echo "Stopped."; exit 130' INT TERM

printf '\n== The demo realm\n'
VTL_DEMO_KEY="$key" scripts/demo-realm make "$realm" build-run/bin "$base"
scripts/demo-realm serve "$realm" "$port" &
pids+=($!)
for _ in $(seq 100); do
  curl -s --cacert "$realm/ca/ca.pem" -o /dev/null "${base}manifest.json" && break
  sleep 0.1
done
curl -sf --cacert "$realm/ca/ca.pem" -o /dev/null "${base}manifest.json" || { echo "the realm is not being served"; exit 1; }

printf '\n== The launcher window\n'
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "The launcher is open on the demo realm. Close it, or press Ctrl+C here, to stop the realm's server."
  # In the background, so that Ctrl+C reaches this script at once and ends the window with the server.
  build-run/bin/vantorel "$@" &
  pids+=($!)
  wait "$!" || true
  exit 0
fi

out=$PWD/build-run/demo
rm -rf "$out"; mkdir -p "$out/window"
display=""
for n in $(seq 90 200); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$out/window/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    xwininfo -root -display ":$n" >/dev/null 2>&1 && { display=":$n"; break; }
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] && { pids+=("$xvfb"); break; }
done
[ -n "$display" ] || { echo "no virtual display could be started"; exit 1; }
export DISPLAY=$display
# The window's player keeps their data in the output folder, not in this machine's user folders.
mkdir -p "$out/window/local" "$out/window/config" "$out/window/share"
LOCALAPPDATA="$out/window/local" XDG_CONFIG_HOME="$out/window/config" XDG_DATA_HOME="$out/window/share" \
  build-run/bin/vantorel "$@" >"$out/window/launcher.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do
  xwininfo -root -tree | grep -q '"Vantorel": ("vantorel"' && break
  sleep 0.1
done
# The window shows the demo realm once the launcher has read the realm's manifest; then one more
# second for the page to paint it.
for _ in $(seq 600); do
  grep -q '"GET /manifest.json HTTP/1.1" 200 .*"Vantorel-Launcher"' "$realm/access.log" && break
  sleep 0.1
done
sleep 1
window_seconds=$(awk -v all="$(since "$began")" -v build="$build_seconds" 'BEGIN { printf "%.1f", all - build }')
xwd -root -silent -out "$out/window/window.xwd"
python3 scripts/xwd2png.py "$out/window/window.xwd" "$out/window/window.png" '#060a12' >/dev/null
rm -f "$out/window/window.xwd"
kill "${pids[-1]}" 2>/dev/null || true
echo "No display here: the window ran on the virtual display $display."
echo "The window showed the demo realm $window_seconds s after ./run.sh started (the build, $build_seconds s, left out)."
echo "Screenshot: $out/window/window.png   (launcher output: $out/window/launcher.log)"

printf '\n== A player'"'"'s first hour, walked through the launcher'"'"'s page\n'
(cd tests/page && { [ -d node_modules/playwright-core ] || npm ci --no-audit --no-fund >/dev/null 2>&1; })
(cd tests/page && VTL_BIN="$PWD/../../build-run/bin" node journey.js "$realm" "$base" "$out")
