#!/usr/bin/env bash
# Builds the Release configuration and runs the timing programs, printing their figures.
# Usage: scripts/bench.sh [FOLDER]   (large sample files go there; default /tmp/vtl-bench)
# On a machine shared with other work the wall-clock figures measure the share of the processor the run
# gets ("cores used" shows it); the processor-time column compares the hashing itself.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:-/tmp/vtl-bench}
scripts/setup.sh build bench
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTL_TESTS=OFF -DVTL_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target vantorel-tool bench_survey bench_peak_memory bench_http_fetch \
  bench_mpq_archive bench_addon_install bench_snapshots bench_full_client
bin=build-bench/bin

echo "== survey and hashing throughput"
"$bin/bench_survey" "$folder/survey" 4 256

echo "== a full-size client's layout scaled by 1/16: publish against sha256sum, full and quick surveys"
echo "   (goals: publish <= 2 x sha256sum on 2 threads; quick survey cold <= 2 s)"
"$bin/bench_full_client" "$folder/full" 16
rm -rf "$folder/full"

echo "== archive pack (1 thread and all cores) and read against bare zlib inflate"
"$bin/bench_mpq_archive" 300

echo "== install of 16 files of 20 MiB from a folder store with 8 workers: peak memory (goal < 104 MiB)"
rm -rf "$folder/many" "$folder/store" "$folder/game"
mkdir -p "$folder/many"
for i in $(seq 1 16); do head -c $((20 << 20)) /dev/urandom >"$folder/many/file$i.bin"; done
"$bin/vantorel-tool" publish "$folder/many" "$folder/store" 2>/dev/null
"$bin/bench_peak_memory" "$bin/vantorel-tool" install "$folder/store" "$folder/game" 2>/dev/null
rm -rf "$folder/many" "$folder/store" "$folder/game"

echo "== install of about 1 GiB over HTTPS from nginx on 127.0.0.1 against curl --parallel-max 8"
echo "   (goals: throughput ratio >= 0.8, peak memory <= 104 MiB)"
scripts/bench_install.sh build-bench 1024

echo "== snapshot of an unchanged WTF tree of 2,000 files and 50 MB (goal <= 0.3 s)"
"$bin/bench_snapshots" "$folder/snapshots"

echo "== addon install: a 5 MB archive of 500 files over HTTPS from nginx on 127.0.0.1"
scripts/bench_addon.sh build-bench 5
