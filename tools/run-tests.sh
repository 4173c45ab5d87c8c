#!/usr/bin/env bash
# Runs every test in a plain build (and the benchmarks once, as a smoke test), every test again
# with AddressSanitizer + UndefinedBehaviorSanitizer, then the threaded tests under
# ThreadSanitizer; first it checks that every name ARCHITECTURE.md gives still exists in the tree.
#
# Each stage builds only what it runs, at the cost that suits it. The plain build optimises as the
# shipped one does (-O2) but carries no debug information, which is a large share of the compile
# and link time and changes no generated code. The sanitizer builds compile at -O1 with line
# tables only (-g1): their reports still name file and line, the checks are the same at any
# optimisation level, and the effects' depth-dispatched render entries, whose instantiations
# dominate the compile, build in a fraction of the -O2 time. ThreadSanitizer builds only the
# tests labelled `threads` and what they drive (tests_threads: bundles, qvhost, fixtures).
# The pixel arithmetic gives the same bits at every optimisation level (-ffp-contract=off), so
# the tests' recorded values hold in every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/check-architecture-names.sh
jobs=$(nproc)

# build_and_test DIR FLAGS TARGET CTEST_ARGS... -- CMAKE_ARGS...
build_and_test() {
    local dir=$1 flags=$2 target=$3; shift 3
    local ctest_args=()
    while (($#)) && [[ $1 != -- ]]; do ctest_args+=("$1"); shift; done
    shift
    # Ninja starts every object as soon as its inputs exist, so the few heavy render entries
    # compile beside the rest instead of after their libraries' dependencies. A build folder
    # made earlier with another generator keeps it.
    local generator=()
    [[ -f $dir/CMakeCache.txt ]] || generator=(-G Ninja)
    cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
          -DCMAKE_C_FLAGS_RELEASE="$flags -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="$flags -DNDEBUG" \
          "$@" >/dev/null
    local start=$SECONDS
    cmake --build "$dir" -j "$jobs" --target "$target"
    local built=$SECONDS
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 600 "${ctest_args[@]}"
    echo "$dir: built in $((built - start)) s, tested in $((SECONDS - built)) s"
}

build_and_test build/release "-O2" all --
LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp ASAN_OPTIONS=detect_leaks=1 \
    build_and_test build/asan "-O1 -g1" all -LE benchmark -- \
    -DQUORVANE_SANITIZE=ON -DQUORVANE_BENCHMARKS=OFF
build_and_test build/tsan "-O1 -g1" tests_threads -L threads -- \
    -DQUORVANE_TSAN=ON -DQUORVANE_BENCHMARKS=OFF
