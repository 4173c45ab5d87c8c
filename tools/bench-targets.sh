#!/usr/bin/env bash
# Times the render action of every plug-in at the frame sizes the speed work aims at, beside a
# memcpy of the same frame in the same run (a shared machine is noisy: read each figure against
# that bound). Needs a release build: tools/bench-targets.sh [BUILD_DIR] [REPEAT] [THREADS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
repeat=${2:-5}
threads=${3:-8}
qvhost=$build/host/qvhost
bundles=$build/bundles
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

memcpy_of() {  # width: median real time of a float frame's memcpy
    "$build/bench/imaging/imaging_passes_bench" --benchmark_filter="BM_Memcpy<PixelFloat>/$1/" \
        --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
        awk '/_median/ {print $2, $3}'
}

render() {  # label bundle width height depth [qvhost options...]
    local label=$1 bundle=$2 width=$3 height=$4 depth=$5
    shift 5
    local times
    times=$("$qvhost" render "$bundles/$bundle.ofx.bundle" --in "pattern:${width}x${height}" \
        --out "$out/frame.exr" --depth "$depth" --threads "$threads" --repeat "$repeat" "$@" 2>&1 |
        tr '\n' ' ')
    printf '%-34s %5dx%-5d %2s bit  %s\n' "$label" "$width" "$height" "$depth" "$times"
}

echo "memcpy of a 1920x1080 float frame (x4 for 3840x2160): $(memcpy_of 1920)"
for size in "1920 1080 32" "1920 1080 8" "3840 2160 32"; do
    set -- $size
    render "radial blur" libstreak_fx "$@"
    render "volumetric light, straight" libshaft_fx "$@" --set mode=straight
    render "highlight bloom, 7 streaks" libbloom_fx "$@" --set "streak count"=7
done
render "highlight bloom, 30 streaks" libbloom_fx 1920 1080 32 --set "streak count"=30
render "box blur 20, normal" libsmear_fx 1920 1080 32 --set radius=20
render "box blur 20, masked" libsmear_fx 1920 1080 32 --set radius=20 \
    --layer "offset layer=pattern:1920x1080"
render "box blur 20, abberative" libsmear_fx 1920 1080 32 --set radius=20 --set mode=abberative
render "glass sphere, antialias 5" liborb_fx 1920 1080 32 --set antialias=5
render "zoom rotator, antialias 4" libtwirl_fx 1920 1080 32 --set antialias=4
echo "memcpy of a 1920x1080 float frame (x4 for 3840x2160): $(memcpy_of 1920)"
