#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the release build with warnings as errors,
# then the address and undefined-behaviour sanitizer build.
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
