#!/usr/bin/env bash
# The signed-copy writer of the varnotte tool under libFuzzer for a short while (clang), from
# its corpus: no crash, and every copy it writes reads with the same sign text and the signature.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${VARNOTTE_FUZZ_SECONDS:-30}
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVARNOTTE_BUILD_FUZZ=ON -DVARNOTTE_BUILD_TESTS=OFF \
    -DVARNOTTE_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$(nproc 2>/dev/null || echo 2)" --target fuzz_signed_copy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/tools/corpus/* "$work/"
build/fuzz/fuzz/tools/fuzz_signed_copy -max_total_time="$seconds" -max_len=4096 \
    -artifact_prefix="$work/" "$work"
