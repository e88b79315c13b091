#!/usr/bin/env bash
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-deps.sh
cmake -S . -B build/native >/dev/null
cmake --build build/native -j "$(nproc)"
echo "demo: nothing to show yet"
