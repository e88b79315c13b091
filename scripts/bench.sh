#!/usr/bin/env bash
# Builds the benchmarks (Release, -DVARNOTTE_BUILD_BENCH=ON) and runs every program in bench/ in
# one go, then writes the report: build/bench/report.md, one table per program, with the machine
# and the date. Google Benchmark options pass through (e.g. --benchmark_min_time=0.1s).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
build=build/bench
results=$build/results

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

rm -rf "$results"
mkdir -p "$results"
# Programs that measure what Google Benchmark cannot (peak memory of one call) print their own
# markdown table.
plain="bench_peak_memory"
while IFS= read -r program; do
    name=$(basename "$program")
    echo "=== $name"
    if [[ " $plain " == *" $name "* ]]; then
        "$program" | tee "$results/$name.md"
    else
        "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@"
    fi
done < <(find "$build/bench" -type f -perm -u+x -name 'bench_*' | sort)

python3 scripts/bench_report.py "$results" > "$build/report.md"
echo "report: $build/report.md"
