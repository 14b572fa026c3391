#!/usr/bin/env bash
# Configures and builds build-sanitize: clang with the address and undefined-behaviour sanitizers, and
# libFuzzer's coverage in every library, so that one build serves both the sanitizer run of the test
# suites and the fuzz targets (scripts/fuzz.sh). Optimised lightly (-O1, as the sanitizers advise) with
# line tables for their reports; assertions stay on.
# Usage: scripts/sanitizer-build.sh [TARGET...]   build TARGETs (default: everything)
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DVTL_SANITIZE=ON -DVTL_FUZZ=ON -DVTL_BENCH=OFF -DVTL_WERROR=ON >/dev/null
if [ $# -gt 0 ]; then
  cmake --build build-sanitize -j "$(nproc)" --target "$@"
else
  cmake --build build-sanitize -j "$(nproc)"
fi
