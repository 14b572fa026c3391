#!/usr/bin/env bash
# Installs what it needs, builds, runs the launcher's main job (scripts/demo.sh), then opens the
# launcher's window. Without a display the window runs on a virtual one (Xvfb); a screenshot is taken
# and its path printed. This build's CDN is a closed port on 127.0.0.1, so the window shows the launcher
# offline and never reaches beyond this machine.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh build bench  # bench: nginx and openssl for the HTTPS leg of the demo, Xvfb for the window
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTL_TESTS=OFF -DVTL_BENCH=OFF \
  -DVTL_CDN_BASE=https://127.0.0.1:9/ >/dev/null
cmake --build build-run -j "$(nproc)" --target vantorel vantorel-tool
scripts/demo.sh build-run/bin/vantorel-tool

printf '\n== The launcher window\n'
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build-run/bin/vantorel "$@"
fi
shots=$(mktemp -d "${TMPDIR:-/tmp}/vantorel-window.XXXXXX")
display=""
for n in $(seq 90 200); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$shots/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 100); do
    xwininfo -root -display ":$n" >/dev/null 2>&1 && { display=":$n"; break; }
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] && break
done
[ -n "$display" ] || { echo "no virtual display could be started"; exit 1; }
export DISPLAY=$display
# The player's data of this run stays in the screenshot folder.
LOCALAPPDATA="$shots/data" build-run/bin/vantorel "$@" >"$shots/launcher.log" 2>&1 &
launcher=$!
trap 'kill "$launcher" 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true' EXIT
for _ in $(seq 300); do
  xwininfo -root -tree | grep -q '"Vantorel": ("vantorel"' && break
  sleep 0.1
done
sleep 4  # the page's first answers (the CDN is a closed port, so the launcher is offline)
xwd -root -silent -out "$shots/window.xwd"
python3 scripts/xwd2png.py "$shots/window.xwd" "$shots/window.png" '#060a12' >/dev/null
rm -f "$shots/window.xwd"
echo "No display here: the window ran on the virtual display $display."
echo "Screenshot: $shots/window.png   (launcher output: $shots/launcher.log)"
