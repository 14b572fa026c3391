#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the release build with warnings as errors,
# then the address and undefined-behaviour sanitizer build, then the Windows build (cross-compiled with
# MinGW-w64) with its tests run under Wine.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

scripts/setup.sh build test

configure_and_test() {  # DIR [CMAKE ARGS...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVTL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
}

echo "== release build"
configure_and_test build -DCMAKE_BUILD_TYPE=Release

echo "== sanitizer build (address, undefined)"
configure_and_test build-asan -DCMAKE_BUILD_TYPE=Debug -DVTL_SANITIZE=ON -DVTL_BENCH=OFF
echo "== archive fuzzing (libFuzzer, 60 s)" && scripts/fuzz.sh 60

echo "== Windows build (MinGW-w64, tests under Wine)"
windows_start=$SECONDS
scripts/setup.sh windows
scripts/build-win-deps.sh build-win-deps
# A Wine prefix of this run only, made on first use by scripts/wine-run.sh and shared by every test.
export VTL_WINEPREFIX
VTL_WINEPREFIX="$(mktemp -d)/wine"
trap 'WINEPREFIX="$VTL_WINEPREFIX" wineserver -k 2>/dev/null || true; rm -rf "$(dirname "$VTL_WINEPREFIX")"' EXIT
configure_and_test build-win -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
  -DVTL_WIN_DEPS="$PWD/build-win-deps"
echo "Windows stage: $((SECONDS - windows_start)) s"
