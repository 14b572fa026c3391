#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need. Idempotent and quiet when
# everything is already there. Usage: scripts/setup.sh [PACKAGE-GROUP...]  (groups: build test bench windows page)
set -euo pipefail

build=(build-essential cmake ninja-build pkg-config g++ nlohmann-json3-dev libcurl4-openssl-dev libssl-dev
       zlib1g-dev libbz2-dev libzip-dev libsodium-dev libgtest-dev libbenchmark-dev libwebkit2gtk-4.1-dev)
test=(nginx-light openssl python3 clang clang-format libclang-rt-14-dev attr curl lua5.1 util-linux
      xvfb xauth x11-apps x11-utils xdotool  # the launcher's window on a virtual display
      dbus-daemon dbus-bin)  # a private session bus for the desktop notification
bench=(openssl nginx-light curl time python3 xvfb xauth x11-apps x11-utils)
windows=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev
         wine wine64 python3 osslsigncode openssl  # scripts/sign.sh and its check
         autoconf automake libtool)  # libsodium's configure, made by scripts/build-win-deps.sh
# The page tests: Debian's browser driven from Node (tests/page); the brand tools for scripts/make-brand.sh.
page=(chromium nodejs npm librsvg2-bin icoutils)

groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(build)
wanted=()
for g in "${groups[@]}"; do
  declare -n list="$g"
  wanted+=("${list[@]}")
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A Node installed from elsewhere brings its own npm, which Debian's npm package would conflict with.
if command -v node >/dev/null && command -v npm >/dev/null; then
  kept=()
  for p in ${missing[@]+"${missing[@]}"}; do
    case $p in nodejs | npm) ;; *) kept+=("$p") ;; esac
  done
  missing=(${kept[@]+"${kept[@]}"})
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
