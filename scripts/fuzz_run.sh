#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for VARNOTTE_FUZZ_SECONDS (default 30)
# from a scratch copy of its corpus. A crash fails the run and leaves its input in
# build/fuzz/artifacts.
#   scripts/fuzz_run.sh TARGET PROGRAM CORPUS_DIR [libFuzzer options...]
# PROGRAM is the target's path inside build/fuzz (e.g. fuzz/softdevice/fuzz_device_inputs).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
target=$1 program=$2 corpus=$3
shift 3
seconds=${VARNOTTE_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVARNOTTE_BUILD_FUZZ=ON -DVARNOTTE_BUILD_TESTS=OFF \
    -DVARNOTTE_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)" --target "$target"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$corpus"/* "$work/"
mkdir -p build/fuzz/artifacts
"build/fuzz/$program" -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$root/build/fuzz/artifacts/" "$@" "$work"
