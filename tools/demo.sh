#!/usr/bin/env bash
# Builds everything and renders the built-in test picture through the radial blur into out/demo.png
# (run as root on a fresh Debian 12 machine: installs the packages it needs first).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

bundle=build/release/bundles/libstreak_fx.ofx.bundle
mkdir -p out
build/release/host/qvhost render "$bundle" --in pattern:1920x1080 --out out/demo.png --depth 8
echo "$(pwd)/out/demo.png (rendered through QV Radial Blur)"
