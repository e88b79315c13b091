#!/usr/bin/env bash
# The XML suite and the differential fuzz once more with each other kernel choice: the portable
# kernels in place of the SSE2 ones, and the 32-byte blocks of the shipped 32-bit DLL on this
# 64-bit build. The two fuzz runs (60 seconds each, as the stage of the usual kernels) go side
# by side; a crash fails the stage and leaves its input in build/fuzz-<choice>/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
choices=(portable:VARNOTTE_XML_PORTABLE_KERNELS block32:VARNOTTE_XML_32_BIT_BLOCKS)

for choice in "${choices[@]}"; do
    name=${choice%%:*}
    option=${choice#*:}
    cmake -S . -B "build/xml-$name" -DVARNOTTE_WERROR=ON -D"$option"=ON >/dev/null
    cmake --build "build/xml-$name" -j "$jobs" --target test_xml replay_xml
    echo "--- XML suite, $name"
    "build/xml-$name/tests/xml/test_xml" --gtest_brief=1
    "build/xml-$name/tests/xml/replay_xml" fuzz/corpus/xml
    CC=clang CXX=clang++ cmake -S . -B "build/fuzz-$name" -DVARNOTTE_BUILD_FUZZ=ON \
        -DVARNOTTE_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -D"$option"=ON >/dev/null
    cmake --build "build/fuzz-$name" -j "$jobs" --target fuzz_xml
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
pids=()
for choice in "${choices[@]}"; do
    name=${choice%%:*}
    mkdir -p "build/fuzz-$name/artifacts" "$scratch/$name"
    "build/fuzz-$name/fuzz/xml/fuzz_xml" -max_total_time=60 -timeout=10 -rss_limit_mb=2048 \
        -dict=fuzz/xml/xml.dict -artifact_prefix="build/fuzz-$name/artifacts/" \
        -print_final_stats=1 "$scratch/$name" fuzz/corpus/xml >"$scratch/$name.log" 2>&1 &
    pids+=($!)
done
failed=0
for k in "${!pids[@]}"; do
    name=${choices[$k]%%:*}
    if ! wait "${pids[$k]}"; then
        failed=1
        echo "--- differential fuzz, $name: FAILED"
        tail -40 "$scratch/$name.log"
    else
        echo "--- differential fuzz, $name: $(grep -m1 '^Done' "$scratch/$name.log")"
    fi
done
exit "$failed"
