#!/usr/bin/env bash
# The Windows build against a real HTTPS server under Wine: publishes a small client into a chunk
# store, serves it from nginx on 127.0.0.1 with a throw-away authority that is added to the Wine
# prefix's root store, and installs it with vantorel-tool.exe over WinHTTP; then checks the files.
# Usage: scripts/wine-https-check.sh BUILD-WIN-DIR   (VTL_WINEPREFIX as for scripts/wine-run.sh)
# Unlike the test suites, which pass the authority with --ca-file, this trusts it the way a player's
# machine trusts a CDN: through the system's root store. test.sh runs it in its Windows stage.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="$(cd "$1/bin" && pwd)"
work="$(mktemp -d)"
# shellcheck source=https_store.sh
. "$root/scripts/https_store.sh"
trap 'stop_https; rm -rf "$work"' EXIT
run() { "$root/scripts/wine-run.sh" "$@"; }

mkdir -p "$work/client/Data"
head -c 300000 /dev/urandom >"$work/client/Data/common.MPQ"
head -c 70000 /dev/urandom >"$work/client/Wow.exe"
printf '' >"$work/client/Data/empty.txt"
run "$bin/vantorel-tool.exe" publish "$work/client" "$work/store" >/dev/null

serve_https "$work/store" "$work/tls"

# Before the authority is trusted, the install must refuse the server.
if run "$bin/vantorel-tool.exe" install "$https_base" "$work/untrusted" >"$work/refused.log" 2>&1; then
  echo "an untrusted server was accepted"; exit 1
fi
grep -q '^NetworkError: ' "$work/refused.log" || { cat "$work/refused.log"; exit 1; }
x86_64-w64-mingw32-g++-posix -O2 -static "$root/scripts/wine-trust-cert.cpp" -lcrypt32 -o "$work/trust.exe"
run "$work/trust.exe" "$https_ca"

# Trusted through the prefix's root store, with no --ca-file.
run "$bin/vantorel-tool.exe" install "$https_base" "$work/game" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
for f in Wow.exe Data/common.MPQ Data/empty.txt; do
  cmp "$work/client/$f" "$work/game/$f"
done
echo "HTTPS install under Wine: ok"
