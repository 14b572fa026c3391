#!/usr/bin/env bash
# Signs a built Vantorel.exe with the realm's code-signing certificate (Authenticode, SHA-256), in place.
# Usage: scripts/sign.sh PROGRAM.exe
# The certificate and key come from the realm, never from this repository, named by environment variables:
#   VTL_SIGN_PKCS12          a PKCS#12 file holding the certificate, its chain and the key, or else
#   VTL_SIGN_CERT            the certificate and its chain (PEM or DER) and
#   VTL_SIGN_KEY             the private key (PEM or DER);
#   VTL_SIGN_PASSWORD_FILE   a file holding the key's password, if it has one (optional);
#   VTL_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server, so the signature outlives the certificate
#                            (optional; without it the signature is valid only while the certificate is);
#   VTL_SIGN_URL             the address shown with the publisher's name in Windows' prompts (optional).
# A build that is not signed works as before; Windows then names the publisher as unknown.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PROGRAM.exe" >&2; exit 2; }
exe=$1
[ -f "$exe" ] || { echo "$exe: no such file" >&2; exit 2; }
command -v osslsigncode >/dev/null || { echo "osslsigncode is missing: scripts/setup.sh windows" >&2; exit 2; }

args=(sign -h sha256 -n Vantorel)
if [ -n "${VTL_SIGN_PKCS12:-}" ]; then
  args+=(-pkcs12 "$VTL_SIGN_PKCS12")
elif [ -n "${VTL_SIGN_CERT:-}" ] && [ -n "${VTL_SIGN_KEY:-}" ]; then
  args+=(-certs "$VTL_SIGN_CERT" -key "$VTL_SIGN_KEY")
else
  echo "no certificate: set VTL_SIGN_PKCS12, or VTL_SIGN_CERT and VTL_SIGN_KEY" >&2; exit 2
fi
[ -z "${VTL_SIGN_PASSWORD_FILE:-}" ] || args+=(-readpass "$VTL_SIGN_PASSWORD_FILE")
[ -z "${VTL_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$VTL_SIGN_TIMESTAMP_URL")
[ -z "${VTL_SIGN_URL:-}" ] || args+=(-i "$VTL_SIGN_URL")

# Signed into a file beside it and moved over it, so a failed signing leaves the program as it was.
signed="$exe.signing"
trap 'rm -f "$signed"' EXIT
osslsigncode "${args[@]}" -in "$exe" -out "$signed" >/dev/null
mv -f "$signed" "$exe"
echo "$exe: signed"
