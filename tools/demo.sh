#!/usr/bin/env bash
# Builds everything and renders the built-in test picture through the radial blur into out/demo.png,
# and through the volumetric light, the highlight bloom, the glass sphere, the mosaic plane, the box
# blur's chromatic mode and the zoom rotator into out/demo_light.png, out/demo_highlight.png,
# out/demo_glass.png, out/demo_mosaic.png, out/demo_box_blur.png and out/demo_twirl.png (run as
# root on a fresh Debian 12 machine: installs the packages it needs first).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

bundle=build/release/bundles/libstreak_fx.ofx.bundle
mkdir -p out
build/release/host/qvhost render "$bundle" --in pattern:1920x1080 --out out/demo.png --depth 8
echo "$(pwd)/out/demo.png (rendered through QV Radial Blur)"

build/release/host/qvhost render build/release/bundles/libshaft_fx.ofx.bundle \
    --in pattern:1920x1080 --out out/demo_light.png --depth 8 --set origin=0.45,0.6 \
    --set "selection enable"=true --set "lightness start"=150 --set "ray length"=0.8 \
    --set "high color"=1,0.85,0.6 --set intensity=3 --set "blend mode"=screen
echo "$(pwd)/out/demo_light.png (rendered through QV Volumetrics)"

build/release/host/qvhost render build/release/bundles/libbloom_fx.ofx.bundle \
    --in pattern:1920x1080 --out out/demo_highlight.png --depth 8 --set "lightness start"=235 \
    --set "streak count"=6 --set angle=15 --set radius=60 --set amount=1.5
echo "$(pwd)/out/demo_highlight.png (rendered through QV Highlight)"

build/release/host/qvhost render build/release/bundles/liborb_fx.ofx.bundle \
    --in pattern:1920x1080 --out out/demo_glass.png --depth 8 --set antialias=3 \
    --set origin=0.4,0.55 --set "radius x"=60 --set "radius y"=60 --set refraction=30
echo "$(pwd)/out/demo_glass.png (rendered through QV Glas Sphere)"

build/release/host/qvhost render build/release/bundles/libtile_fx.ofx.bundle \
    --in pattern:1920x1080 --out out/demo_mosaic.png --depth 8 --set antialis=2 \
    --set resolution=40 --set plane=55 --set "z axis"=15 --set orientation=10
echo "$(pwd)/out/demo_mosaic.png (rendered through QV Mosaic Plane)"

build/release/host/qvhost render build/release/bundles/libsmear_fx.ofx.bundle \
    --in pattern:1920x1080 --out out/demo_box_blur.png --depth 8 --set radius=16 \
    --set mode=abberative
echo "$(pwd)/out/demo_box_blur.png (rendered through QV Box Blur)"

build/release/host/qvhost render build/release/bundles/libtwirl_fx.ofx.bundle \
    --in pattern:1920x1080 --out out/demo_twirl.png --depth 8 \
    --set size=0.45 --set orientation=20 --set plane=55 --set antialias=2
echo "$(pwd)/out/demo_twirl.png (rendered through QV Retro Twirl)"
