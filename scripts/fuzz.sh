#!/usr/bin/env bash
# Fuzzes the readers of outside input with libFuzzer for a bounded time, in the sanitizer build
# (scripts/sanitizer-build.sh: clang, the address and undefined-behaviour sanitizers, coverage for every
# library); seeds each corpus from a seed writer; keeps any crashing input under
# tests/data/<target>_crashers/, which the normal test run replays.
# Usage: scripts/fuzz.sh TARGET [SECONDS]   one target (default 60 s)
#        scripts/fuzz.sh [SECONDS]          every target, SECONDS shared out between them (default 240)
# Targets: mpq json manifest catalogue addons_txt wtf zip api. Exits non-zero when a fuzzer found something.
set -euo pipefail
cd "$(dirname "$0")/.."
all=(mpq json manifest catalogue addons_txt wtf zip api)

if [[ $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then
  targets=("$1")
  seconds=${2:-60}
else
  targets=("${all[@]}")
  total=${1:-240}
  seconds=$(( total / ${#all[@]} ))
  (( seconds >= 10 )) || seconds=10
fi
for target in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $target "* ]] || { echo "no fuzz target called $target (${all[*]})" >&2; exit 2; }
done

build=()
for target in "${targets[@]}"; do build+=("${target}_fuzz"); done
build+=(fuzz_seeds)
[[ " ${targets[*]} " == *" mpq "* ]] && build+=(mpq_fuzz_seeds)
scripts/sanitizer-build.sh "${build[@]}"

# Fuzzes TARGET for $seconds s, printing the end of its log and keeping what it found; writes the
# fuzzer's exit code to build-sanitize/TARGET-fuzz/status.
fuzz_one() {  # TARGET
  local target=$1 work=build-sanitize/$1-fuzz suffix= found=0 pid input kept
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  if [[ $target == mpq ]]; then
    build-sanitize/bin/mpq_fuzz_seeds "$work/corpus"
    suffix=.MPQ
  else
    build-sanitize/bin/fuzz_seeds "$target" "$work/corpus"
  fi
  echo "== $target: $seconds s"
  build-sanitize/bin/${target}_fuzz "$work/corpus" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -timeout=20 -artifact_prefix="$work/artifacts/" -print_final_stats=1 \
    2> "$work/fuzz.log" &
  pid=$!
  wait "$pid" || found=$?
  # The target's scratch files (tests/fuzz/scratch.h), which a crash or the end of the run leaves behind.
  rm -rf "/dev/shm/vtl-fuzz-$pid" "/dev/shm/vtl-mpq-fuzz-$pid.MPQ" "${TMPDIR:-/tmp}/vtl-fuzz-$pid"
  tail -n 12 "$work/fuzz.log"
  for input in "$work"/artifacts/*; do
    [ -e "$input" ] || continue
    mkdir -p "tests/data/${target}_crashers"
    kept=tests/data/${target}_crashers/$(basename "$input")$suffix
    cp "$input" "$kept"
    echo "kept $kept as a regression case"
  done
  echo "$found" > "$work/status"
}

# Each fuzzer is one process on one core, so the targets run side by side, one per core (VTL_FUZZ_JOBS
# to choose): every target still gets its whole time, and the stage takes a fraction of it.
parallel=${VTL_FUZZ_JOBS:-$(nproc)}
for target in "${targets[@]}"; do
  while (( $(jobs -rp | wc -l) >= parallel )); do wait -n || true; done
  rm -f "build-sanitize/$target-fuzz.report"
  fuzz_one "$target" > "build-sanitize/$target-fuzz.report" 2>&1 &
done
wait
status=0
for target in "${targets[@]}"; do
  cat "build-sanitize/$target-fuzz.report"
  found=$(cat "build-sanitize/$target-fuzz/status" 2>/dev/null || echo 1)
  (( found == 0 )) || status=$found
done
exit "$status"
