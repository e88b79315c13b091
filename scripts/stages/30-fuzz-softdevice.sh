#!/usr/bin/env bash
# The software device's parsers under libFuzzer for a short while (clang), from the corpus.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${VARNOTTE_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVARNOTTE_BUILD_FUZZ=ON -DVARNOTTE_BUILD_TESTS=OFF \
    -DVARNOTTE_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_device_inputs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/softdevice/corpus/* "$work/"
# libksba reports malformed input on stderr; only the fuzzer's verdict matters here.
build/fuzz/fuzz/softdevice/fuzz_device_inputs -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$work/" "$work" 2> >(grep -v '^ksba: ' >&2)
