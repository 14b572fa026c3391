#!/usr/bin/env bash
# The release Vantorel.exe as it goes out: stripped, with its debug information beside it under the name
# it carries, and signed by scripts/sign.sh with a throw-away certificate made here (an authority and a
# code-signing certificate it issued), which `osslsigncode verify` accepts against that authority; the
# unsigned program is not accepted. test.sh runs it in its Windows stage.
# Usage: scripts/sign-check.sh BUILD-WIN-DIR   (a Release build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
exe="$(cd "$1/bin" && pwd)/Vantorel.exe"
objdump=x86_64-w64-mingw32-objdump
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

sections=$("$objdump" -h "$exe")
if grep -qE ' \.debug_' <<<"$sections" || [ -n "$("$objdump" -t "$exe" | grep -E '^\[ *[0-9]+\]' | head -n 1)" ]; then
  echo "$exe is not stripped"; exit 1
fi
# The debuglink: the file's name, ended by zeros, then its CRC-32.
x86_64-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$exe" "$work/stripped" 2>/dev/null ||
  { echo "$exe names no debug file"; exit 1; }
[ "$(tr -d '\0' <"$work/link" | head -c 18)" = Vantorel.exe.debug ] ||
  { echo "$exe does not name Vantorel.exe.debug"; exit 1; }
[ -s "$exe.debug" ] || { echo "$exe.debug is missing"; exit 1; }

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Throw-away test authority" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=Throw-away test realm" \
  -keyout "$work/sign.key" -out "$work/sign.csr" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >"$work/ext"
openssl x509 -req -in "$work/sign.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/ext" -out "$work/sign.pem" 2>/dev/null

cp "$exe" "$work/Vantorel.exe"
if osslsigncode verify -CAfile "$work/ca.pem" -in "$work/Vantorel.exe" >"$work/unsigned.log" 2>&1; then
  echo "the unsigned program passed verification"; exit 1
fi
VTL_SIGN_CERT="$work/sign.pem" VTL_SIGN_KEY="$work/sign.key" "$root/scripts/sign.sh" "$work/Vantorel.exe" >/dev/null
osslsigncode verify -CAfile "$work/ca.pem" -in "$work/Vantorel.exe" >"$work/verify.log" 2>&1 ||
  { cat "$work/verify.log"; exit 1; }
grep -q 'Throw-away test realm' "$work/verify.log" || { cat "$work/verify.log"; exit 1; }
echo "release Vantorel.exe stripped, signed and verified: ok"
