#!/usr/bin/env bash
# Builds everything and renders the built-in test picture through a plug-in into out/demo.png
# (run as root on a fresh Debian 12 machine: installs the packages it needs first).
#
# The picture goes through the first Quorvane plug-in that is built, in the order the effects
# were written; a tree without any effect renders through the test host's fixture plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

bundles=build/release/bundles
bundle=
for name in libstreak_fx libshaft_fx libsmear_fx libbloom_fx liborb_fx libtile_fx libtwirl_fx \
            qv_fixture_c; do
    if [[ -d $bundles/$name.ofx.bundle ]]; then
        bundle=$bundles/$name.ofx.bundle
        break
    fi
done
if [[ -z $bundle ]]; then
    echo "demo: no plug-in bundle was built under $bundles" >&2
    exit 1
fi

mkdir -p out
build/release/host/qvhost render "$bundle" --in pattern:1920x1080 --out out/demo.png --depth 8
echo "$(pwd)/out/demo.png (rendered through $(basename "$bundle"))"
