#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the release build with warnings as errors,
# the page in chromium, a player's first hour on the demo realm end to end, the address and
# undefined-behaviour sanitizer build, a bounded fuzzing run of every reader of outside input, and
# the Windows build (cross-compiled with MinGW-w64) with its tests run under Wine. Ends with one line
# counting the tests of all stages.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
log=$(mktemp -d)
# A Wine prefix of this run only, made on first use by scripts/wine-run.sh and shared by every test,
# with one Wine server that lives until this script ends; the window tests have a second one beside it
# (scripts/wine-display-run.sh).
export VTL_WINEPREFIX="$log/wine"
export VTL_WINE_KEEP_SERVER=1
trap '[ -z "${windows_build:-}" ] || kill -- -"$windows_build" 2>/dev/null || true
      for prefix in "$VTL_WINEPREFIX" "$VTL_WINEPREFIX-display"; do
        WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
      done
      rm -rf "$log"' EXIT
passed=0
failed=0
status=0

# Each stage's time: `stage NAME` ends the stage before it, printing its time, and begins NAME; every
# time is listed again at the end.
stage_name=""
stage_start=$SECONDS
stage_times=()
stage() {  # NAME
  if [ -n "$stage_name" ]; then
    stage_times+=("$stage_name: $((SECONDS - stage_start)) s")
    echo "time of $stage_name: $((SECONDS - stage_start)) s"
  fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}

stage "include layers"
if scripts/check-layers.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi

stage "packages (build, test, page, Windows)"
# All of them first: the Windows build runs beside later stages, and apt allows one user at a time.
scripts/setup.sh build test page windows

stage "formatting"
if scripts/check-format.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi

# Runs ctest in DIR, adds its counts to the totals, and records a failure without stopping the script.
run_ctest() {  # NAME DIR [CTEST ARGS...]
  local name=$1 dir=$2; shift 2
  local out=$log/$name.txt
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") 2>&1 | tee "$out" || status=1
  local line total bad
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" | tail -n 1 || true)
  if [ -z "$line" ]; then
    echo "$name: ctest printed no result"; status=1; return
  fi
  bad=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
  total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$line")
  passed=$((passed + total - bad))
  failed=$((failed + bad))
}

configure_and_build() {  # DIR [CMAKE ARGS...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DVTL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

stage "release build"
configure_and_build build -DCMAKE_BUILD_TYPE=Release

# The Windows build needs nothing from the Linux stages, which spend much of their time waiting for
# servers, browsers and child processes: it runs beside them, and its output is shown in its own stage.
windows_build_log=$log/windows-build.txt
set -m  # its own process group, which the exit trap stops if this script ends first
(
  start=$SECONDS
  scripts/build-win-deps.sh build-win-deps &&
    configure_and_build build-win -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
      -DVTL_WIN_DEPS="$PWD/build-win-deps"
  code=$?
  echo "the Windows build took $((SECONDS - start)) s beside the Linux stages"
  exit "$code"
) >"$windows_build_log" 2>&1 &
windows_build=$!
set +m
stage "release tests"
run_ctest release build

stage "Debian package (cpack, apt-get, the installed launcher on a virtual display)"
# The package a player installs: made by cpack from the release build, installed the way a player installs
# it, its launcher started from PATH until it shows the page, and removed again afterwards.
# The machine has one package database: another run of this script on the same machine waits its turn
# (the lock), and so does apt when something else holds it (its lock time-out).
rm -f build/vantorel_*.deb
exec {package_lock}>/tmp/vantorel-package-test.lock
flock "$package_lock"
apt=(apt-get -o DPkg::Lock::Timeout=300)
if (cd build && cpack -G DEB) >"$log/package.txt" 2>&1 &&
  "${apt[@]}" install -y ./build/vantorel_*.deb >>"$log/package.txt" 2>&1; then
  VTL_INSTALLED_LAUNCHER=/usr/bin/vantorel run_ctest package build -R '^InstalledPackage\.'
  if ! "${apt[@]}" remove -y vantorel >>"$log/package.txt" 2>&1 || [ -e /usr/bin/vantorel ]; then
    echo "the package could not be removed"; failed=$((failed + 1)); status=1
  fi
else
  cat "$log/package.txt"; echo "the package could not be made or installed"; failed=$((failed + 1)); status=1
fi
flock -u "$package_lock"
exec {package_lock}>&-

# Runs the node test files given in tests/page, adds their counts to the totals, and records a failure
# without stopping the script. Each file prints one pass and one fail line; a file cut off by its time
# limit printed none, which counts as a failure.
run_node_suites() {  # NAME FILE...
  local name=$1; shift
  local out=$log/$name.txt file
  : >"$out"
  for file in "$@"; do
    (cd tests/page && VTL_BIN="$PWD/../../build/bin" timeout 900 node --test --test-reporter=tap "$file") 2>&1 |
      tee -a "$out" | grep -E '^(not )?ok |^# (pass|fail) ' || true
  done
  local good bad
  good=$(grep -E '^# pass [0-9]+' "$out" | awk '{s += $3} END {print s + 0}')
  bad=$(grep -E '^# fail [0-9]+' "$out" | awk '{s += $3} END {print s + 0}')
  [ "$(grep -cE '^# pass [0-9]+' "$out")" -eq $# ] || { echo "$name: a test file did not finish"; bad=$((bad + 1)); }
  passed=$((passed + good))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || { grep -A40 '^not ok' "$out" | head -120; status=1; }
}

stage "page tests (chromium, scripted and real bridge)"
# The page in Debian's chromium through playwright-core: against a scripted bridge, and against the release
# build's vantorel-tool bridge with nginx on 127.0.0.1. Screenshots of every screen: build/page-artifacts.
page_ready=0
(cd tests/page && npm ci --no-audit --no-fund >/dev/null 2>&1) && page_ready=1
if [ "$page_ready" -eq 1 ]; then
  run_node_suites page scripted.test.js real.test.js
  echo "page screenshots: $PWD/build/page-artifacts"
else
  echo "npm ci failed in tests/page"; failed=$((failed + 1)); status=1
fi

stage "journey (the demo realm end to end: the page in chromium, the release build's bridge, nginx)"
# scripts/demo-realm's realm on 127.0.0.1 and a player's first hour through the page (tests/page/journey.js).
# Screenshots of every screen, the journey's account and its figures: build/journey.
if [ "$page_ready" -eq 1 ]; then
  run_node_suites journey journey.test.js
  echo "journey screenshots and figures: $PWD/build/journey"
else
  failed=$((failed + 1)); status=1
fi

stage "sanitizer build (clang: address, undefined, the fuzz targets)"
scripts/sanitizer-build.sh
stage "sanitizer tests"
run_ctest sanitizer build-sanitize

stage "fuzzing every reader of outside input (libFuzzer, 25 s each, one per core at a time)"
scripts/fuzz.sh 200 || { echo "fuzzing found a crash"; status=1; }

windows_start=$SECONDS
stage "Windows build (MinGW-w64; what is left of it)"
if ! wait "$windows_build"; then
  cat "$windows_build_log"
  echo "the Windows build failed"
  exit 1
fi
grep -E '^(Windows libraries|the Windows build took)' "$windows_build_log" || true
stage "Windows tests (under Wine)"
# Wine itself now and then fails to start a program (seen once in several thousand: a test process that
# ended within 0.09 s having printed nothing), so a test that fails here gets one more attempt. That
# attempt is for Wine alone: a test that failed any other way and passed at the second attempt failed
# by chance, which is a race to mend, and counts as failed (scripts/ctest-retries.py reads ctest's log).
# The Linux stages run the same tests without a second attempt.
run_ctest windows build-win --repeat until-pass:2
if retried=$(python3 scripts/ctest-retries.py build-win/Testing/Temporary/LastTest.log); then
  if [ -n "$retried" ]; then
    echo "tests under Wine that needed a second attempt (\"not started\": Wine did not start the program):"
    echo "$retried"
  fi
  raced=$(grep -c '^failed: ' <<<"$retried" || true)
  passed=$((passed - raced))
  failed=$((failed + raced))
  [ "$raced" -eq 0 ] || status=1
else
  echo "$retried"; failed=$((failed + 1)); status=1
fi
if scripts/wine-https-check.sh build-win; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
if scripts/sign-check.sh build-win; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi
stage ""
echo "Windows stage: $((SECONDS - windows_start)) s"

echo "== all stages"
printf '%s\n' "${stage_times[@]}"
echo "in all: $SECONDS s"
echo "$passed passed, $failed failed"
exit "$status"
