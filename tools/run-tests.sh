#!/usr/bin/env bash
# Builds everything twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs every test in both builds, then the thread-pool and ray-pass tests under ThreadSanitizer;
# first it checks that every name ARCHITECTURE.md gives still exists in the tree.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/check-architecture-names.sh
jobs=$(nproc)

build_and_test() {
    local dir=$1; shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "${CTEST_ARGS[@]}"
}

CTEST_ARGS=()
build_and_test build/release
CTEST_ARGS=(-LE benchmark)
LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp ASAN_OPTIONS=detect_leaks=1 build_and_test build/asan -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCHMARKS=OFF
CTEST_ARGS=(-L threads)
build_and_test build/tsan -DQUORVANE_TSAN=ON -DQUORVANE_BENCHMARKS=OFF
