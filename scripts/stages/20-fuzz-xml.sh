#!/usr/bin/env bash
# The XML fuzz target, built with clang (libFuzzer, ASan, UBSan), run for 60 seconds from the
# seed corpus. It holds the index to the plain reference index of tests/xml, record word for
# record word, and every navigation step and value read. New inputs go to a scratch folder; a crash fails the stage and leaves its input
# in build/fuzz-stage/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build/fuzz-stage
CC=clang CXX=clang++ cmake -S . -B "$build" -DVARNOTTE_BUILD_FUZZ=ON -DVARNOTTE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_xml
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts"
"$build/fuzz/xml/fuzz_xml" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
    -dict=fuzz/xml/xml.dict -artifact_prefix="$build/artifacts/" -print_final_stats=1 \
    "$scratch" fuzz/corpus/xml
