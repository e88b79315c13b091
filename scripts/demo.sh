#!/usr/bin/env bash
# For now: the device exports against the recording FAKE device, since the software device is
# not there yet. Installs what is missing and builds the native target first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake -S . -B build/native >/dev/null
cmake --build build/native -j "${VARNOTTE_JOBS:-$(nproc)}" --target vn_fake_demo
echo "demo: calling the device exports against the FAKE device (a recording test double)"
build/native/tests/fakes/vn_fake_demo
