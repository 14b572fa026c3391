#!/usr/bin/env bash
# Fuzzes the archive reader with libFuzzer for a bounded time. Builds build-fuzz with clang, the address
# and undefined-behaviour sanitizers and coverage for every library; seeds the corpus with archives our
# writer makes; keeps any crashing input under tests/data/mpq_crashers/, which core_tests replays.
# Usage: scripts/fuzz.sh [SECONDS]   (default 60; exits non-zero when the fuzzer found something)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTL_FUZZ=ON -DVTL_SANITIZE=ON \
  -DVTL_BENCH=OFF -DVTL_WERROR=ON -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build build-fuzz --target mpq_fuzz mpq_fuzz_seeds

work=build-fuzz/mpq-fuzz
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
build-fuzz/bin/mpq_fuzz_seeds "$work/corpus"

status=0
build-fuzz/bin/mpq_fuzz "$work/corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
  -malloc_limit_mb=1024 -timeout=20 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
  2> "$work/fuzz.log" || status=$?
tail -n 20 "$work/fuzz.log"

for found in "$work"/artifacts/*; do
  [ -e "$found" ] || continue
  kept=tests/data/mpq_crashers/$(basename "$found").MPQ
  cp "$found" "$kept"
  echo "kept $kept as a regression case"
done
exit "$status"
