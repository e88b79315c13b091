#!/usr/bin/env bash
# The libFuzzer targets of fuzz/ (all but fuzz/xml, which has its own stage), built with clang in
# build/fuzz and run 60 seconds each over fuzz/corpus/<target>/, VARNOTTE_JOBS of them at once
# (default: the number of processors). A target's options
# (input size, dictionary) stand in fuzz/<group>/<target>.args. New inputs go to a scratch
# folder, so the run leaves the corpus as it is; a crash is kept in build/fuzz/artifacts/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${VARNOTTE_FUZZ_SECONDS:-60}
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DVARNOTTE_BUILD_FUZZ=ON -DVARNOTTE_WERROR=ON >/dev/null
known=$(cmake --build build/fuzz --target help | sed -n 's/^\.\.\. fuzz_//p')
targets=()
declare -A argsOf
for args in fuzz/*/*.args; do
    t=$(basename "$args" .args)
    if grep -qx "$t" <<<"$known"; then
        targets+=("$t")
        argsOf[$t]=$args
    else
        echo "fuzz: $t is not configured here (its subsystem is not built); skipped"
    fi
done
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets" >&2; exit 1; }
cmake --build build/fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

# Each target's result, as soon as it ends, in the order they were started.
failed=0
report() {
    local t=$1 pid=$2 runs
    if wait "$pid"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/$t.log")
        echo "fuzz: $t passed, ${runs:-?} inputs in ${seconds}s"
    else
        failed=1
        echo "fuzz: $t FAILED (build/fuzz/$t.log, build/fuzz/artifacts/$t/):" >&2
        grep -E 'ERROR|property failed|SUMMARY' "build/fuzz/$t.log" | head -n 5 >&2 || true
    fi
}
running=()
pids=()
for t in "${targets[@]}"; do
    if [ ${#pids[@]} -ge "$jobs" ]; then
        report "${running[0]}" "${pids[0]}"
        running=("${running[@]:1}")
        pids=("${pids[@]:1}")
    fi
    scratch=build/fuzz/scratch/$t
    artifacts=build/fuzz/artifacts/$t
    rm -rf "$scratch"
    mkdir -p "$scratch" "$artifacts"
    # shellcheck disable=SC2046 # the options file holds several words
    group=$(basename "$(dirname "${argsOf[$t]}")")
    build/fuzz/fuzz/$group/fuzz_$t -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" $(cat "${argsOf[$t]}") \
        "$scratch" "fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1 &
    running+=("$t")
    pids+=($!)
done
for i in "${!pids[@]}"; do
    report "${running[$i]}" "${pids[$i]}"
done
exit "$failed"
