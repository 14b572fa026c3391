#!/usr/bin/env bash
# The Windows build against a real HTTPS server under Wine: publishes a small client into a chunk
# store, serves it from nginx on 127.0.0.1 with a throw-away authority that is added to the Wine
# prefix's root store, and installs it with vantorel-tool.exe over WinHTTP; then checks the files.
# Usage: scripts/wine-https-check.sh BUILD-WIN-DIR   (VTL_WINEPREFIX as for scripts/wine-run.sh)
# Not yet part of test.sh: under Wine 8 the TLS handshake still ends in WinHTTP error 12157 with the
# authority in both root stores (local machine and current user), for EC and RSA certificates alike.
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
x86_64-w64-mingw32-g++-posix -O2 -static "$root/scripts/wine-trust-cert.cpp" -lcrypt32 -o "$work/trust.exe"
run "$work/trust.exe" "$https_ca"

# Trusted through the prefix's root store, with no --ca-file.
run "$bin/vantorel-tool.exe" install "$https_base" "$work/game" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; exit 1; }
for f in Wow.exe Data/common.MPQ Data/empty.txt; do
  cmp "$work/client/$f" "$work/game/$f"
done
echo "HTTPS install under Wine: ok"
