#!/usr/bin/env bash
# Times the render action of every plug-in through qvhost (minimum and median of --repeat runs)
# at 1080p and 2160p, float and 8-bit, on 1 and 8 threads (or the counts given), for the settings
# each plug-in is measured at, and a memcpy of the same frames in the same run before and after:
# the machine may be shared, so read each time beside the memcpy. Uses an existing release build
# (tools/demo.sh or tools/run-tests.sh makes one).
#
#     tools/frame-times.sh [build/release] [repeat] [plug-in name filter] ["1 8" thread counts]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
repeat=${2:-5}
only=${3:-}
thread_counts=${4:-1 8}
qvhost=$build/host/qvhost
bundles=$build/bundles
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# A median needs two repetitions at least: Google Benchmark reports no aggregates of one.
memcpy_repeat=$((repeat < 2 ? 2 : repeat))

memcpy() {
    "$build/bench/glas_sphere_ofx/glas_sphere_ofx_glassphere_bench" --benchmark_filter='BM_Memcpy' \
        --benchmark_repetitions="$memcpy_repeat" --benchmark_report_aggregates_only=true 2>/dev/null |
        awk '/_median/ { printf "  memcpy %-40s %8.2f ms\n", $1, $2 }'
}

# time BUNDLE LABEL [--set NAME=VALUE]...: one line per frame size, depth and thread count;
# SIZE in an argument stands for the frame size (a layer as large as the frame).
time_plugin() {
    local bundle=$1 label=$2
    shift 2
    case "$label" in *"$only"*) ;; *) return 0 ;; esac
    for size in 1920x1080 3840x2160; do
        for depth in 32 8; do
            for threads in $thread_counts; do
                local line
                line=$("$qvhost" render "$bundles/$bundle" --in "pattern:$size" \
                    --out "$out/frame.exr" --depth "$depth" --threads "$threads" \
                    --repeat "$repeat" "${@//SIZE/$size}" 2>&1 | grep 'render action' || echo "failed")
                printf '  %-34s %-9s %2s-bit %d thr  %s\n' "$label" "$size" "$depth" "$threads" \
                    "${line#render action: }"
            done
        done
    done
}

echo "memcpy of the frames (median of $memcpy_repeat):"
memcpy
echo "render action (qvhost --repeat $repeat):"
time_plugin libstreak_fx.ofx.bundle "radial blur"
time_plugin libshaft_fx.ofx.bundle "volumetrics straight"
time_plugin libshaft_fx.ofx.bundle "volumetrics smooth" --set mode=smooth
time_plugin libsmear_fx.ofx.bundle "box blur r5"
time_plugin libsmear_fx.ofx.bundle "box blur r20" --set radius=20
time_plugin libsmear_fx.ofx.bundle "box blur r20 abberative" --set radius=20 --set mode=abberative
time_plugin libsmear_fx.ofx.bundle "box blur r20 masked" --set radius=20 \
    --layer "offset layer=pattern:SIZE"
time_plugin libbloom_fx.ofx.bundle "highlight 7"
time_plugin libbloom_fx.ofx.bundle "highlight 30" --set "streak count=30"
time_plugin liborb_fx.ofx.bundle "glass sphere"
time_plugin liborb_fx.ofx.bundle "glass sphere aa5" --set antialias=5
time_plugin libtile_fx.ofx.bundle "mosaic plane"
time_plugin libtile_fx.ofx.bundle "mosaic plane aa3" --set antialis=3
time_plugin libtwirl_fx.ofx.bundle "zoom rotator"
time_plugin libtwirl_fx.ofx.bundle "zoom rotator aa4" --set antialias=4
echo "memcpy of the frames again:"
memcpy
