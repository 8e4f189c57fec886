#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test in parallel; then runs every
# test again against the run command's optimised build (scripts/run.sh), so
# that what users run is tested too: a fault that only optimisation shows
# (an unspecified order, a race, undefined behaviour the sanitizers did not
# reach) fails here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

build=${VELMOOR_TEST_BUILD:-build-test}
runBuild=${VELMOOR_RUN_BUILD:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMOOR_SANITIZE=ON >/dev/null
cmake --build "$build" -j "$jobs"
# The run command's build, configured as scripts/run.sh configures it.
cmake -S . -B "$runBuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$runBuild" -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp:print_suppressions=0}
export QT_QPA_PLATFORM=offscreen

# The fuzz targets for a bounded time each (clang only; skipped without it).
FUZZ_SECONDS=${FUZZ_SECONDS:-15} bash scripts/fuzz.sh

# Runs every test of a build folder. Failures are run once more, alone, and
# both runs are reported: a test that fails twice fails the suite. A test that
# passes only on its rerun hides a race: each is named at the end as a fault
# to mend, not a pass.
run_suite() {
    local dir=$1
    echo "test.sh: the tests of $dir"
    if ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300; then
        return 0
    fi
    local failedLog="$dir/Testing/Temporary/LastTestsFailed.log"
    local failedFirst
    failedFirst=$(cat "$failedLog" 2>/dev/null || true)  # "number:name", one a line
    echo "test.sh: running the failed tests of $dir once more, one at a time"
    local rerun=0
    ctest --test-dir "$dir" --rerun-failed --output-on-failure --timeout 300 || rerun=$?
    local failedAgain=""
    [ "$rerun" -eq 0 ] || failedAgain=$(cat "$failedLog" 2>/dev/null || true)
    local passedOnRerun
    passedOnRerun=$(grep -vxF -f <(printf '%s\n' "$failedAgain") <<<"$failedFirst" || true)
    if [ -n "$passedOnRerun" ]; then
        echo
        echo "test.sh: FAULT: these tests of $dir failed in the full run and passed only when run again alone."
        echo "test.sh: each hides a race (timing, order or a shared resource) and is a fault to mend, not a pass:"
        local number name
        while IFS=: read -r number name; do
            echo "  FAULT: $name (test #$number, $dir)"
        done <<<"$passedOnRerun"
    fi
    return "$rerun"
}

# Both suites run whatever the first one gave; the command fails when either does.
status=0
run_suite "$build" || status=$?
run_suite "$runBuild" || { result=$?; [ "$status" -ne 0 ] || status=$result; }
exit "$status"
