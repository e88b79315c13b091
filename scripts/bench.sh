#!/usr/bin/env bash
# Builds and runs the benchmarks and writes the report build/bench/report.md, with the machine
# and the date:
# - the peer table (bench_peers): CXmlDoc and the type 004 handler against RapidXML and pugixml,
#   on both targets (x86_64, and the 32-bit Windows build under Wine), as the modules ship
#   (RelWithDebInfo, -O2), pinned to one core (VARNOTTE_BENCH_CPU, default the last one), as one
#   table;
# - every Google Benchmark program in bench/ on both targets (x86_64 Release; the 32-bit Windows
#   build as it ships, under Wine), pinned to the same core, one table each with the targets side
#   by side.
# Usage: scripts/bench.sh [--peers] [Google Benchmark options, e.g. --benchmark_min_time=0.1]
#   --peers   only the peer table. VARNOTTE_BENCH_ROUNDS sets its rounds (default 9).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cpu=${VARNOTTE_BENCH_CPU:-$(( $(nproc 2>/dev/null || echo 1) - 1 ))}
rounds=${VARNOTTE_BENCH_ROUNDS:-9}
build=build/bench
results=$build/results
peer_results=$build/peers
peers_only=0
if [ "${1:-}" = "--peers" ]; then
    peers_only=1
    shift
fi

# The peers' and Google Benchmark's Debian sources, unpacked once into build/bench-src: they are
# built by our own toolchains where Debian builds nothing for the target (mingw). apt reads a
# sources list of our own under build/apt, with its own lists and cache there: the system's apt
# configuration (/etc/apt) is never touched, and no root is needed for the sources.
apt_private=(-o Dir::Etc::SourceList="$root/build/apt/deb-src.sources"
    -o Dir::Etc::SourceParts=/dev/null -o Dir::State::Lists="$root/build/apt/lists"
    -o Dir::Cache="$root/build/apt/cache" -o Debug::NoLocking=1)
# As root apt would hand the downloads to its _apt user, which cannot write under build/.
[ "$(id -u)" -ne 0 ] || apt_private+=(-o APT::Sandbox::User=root)
fetch_sources() {
    local dest=$1
    shift
    local missing=()
    for package in "$@"; do # a name, or name=version
        compgen -G "$dest/${package%%=*}-[0-9]*/" >/dev/null || missing+=("$package")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    local old=/etc/apt/sources.list.d/varnotte-deb-src.sources
    [ ! -f "$old" ] || echo "bench: $old was added by an earlier bench.sh and is no longer used;" \
        "remove it with: sudo rm $old" >&2
    mkdir -p "$root/build/apt/lists/partial" "$root/build/apt/cache/archives/partial" "$dest"
    printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
        "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" \
        >"$root/build/apt/deb-src.sources"
    echo "bench: fetching the sources of ${missing[*]} (lists in build/apt)"
    apt-get "${apt_private[@]}" update >/dev/null
    if ! command -v dpkg-source >/dev/null; then
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get install -y dpkg-dev >/dev/null
    fi
    (cd "$dest" && apt-get "${apt_private[@]}" source "${missing[@]}" >/dev/null 2>&1)
}

rm -rf "$results" "$peer_results"
mkdir -p "$results" "$peer_results"

fetch_sources "$root/build/bench-src" pugixml
pugixml=$(compgen -G "$root/build/bench-src/pugixml-[0-9]*" | head -n 1)
for target in native win32; do
    toolchain=()
    [ "$target" = win32 ] &&
        toolchain=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake")
    cmake -S . -B "build/bench-peers/$target" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVARNOTTE_BUILD_TESTS=OFF -DVARNOTTE_BUILD_BENCH=ON \
        -DVARNOTTE_PUGIXML_SOURCE_DIR="$pugixml" "${toolchain[@]}" >/dev/null
    cmake --build "build/bench-peers/$target" -j "$jobs" --target bench_peers
done
echo "=== bench_peers (x86_64, cpu $cpu)"
taskset -c "$cpu" build/bench-peers/native/bench/peers/bench_peers --rounds "$rounds" \
    > "$peer_results/peers-x86_64.tsv"
echo "=== bench_peers (i686 under Wine, cpu $cpu)"
(
    source scripts/wine-env.sh
    # Into a file, not a pipe: Wine's services, when this start brings them up, keep a pipe open.
    taskset -c "$cpu" wine build/bench-peers/win32/bench/peers/bench_peers.exe --rounds "$rounds" \
        > "$peer_results/peers-i686-wine.raw"
)
tr -d '\r' < "$peer_results/peers-i686-wine.raw" > "$peer_results/peers-i686-wine.tsv"
rm -f "$peer_results/peers-i686-wine.raw"
{
    echo "## CXmlDoc and the handler against RapidXML and pugixml, both targets"
    echo
    echo "$(date -u '+%Y-%m-%d %H:%M UTC'); $(lscpu | sed -n 's/^Model name: *//p'), pinned" \
        "to cpu $cpu; medians of $rounds alternating rounds; $(wine --version 2>/dev/null)."
    echo
    python3 scripts/bench_peers_table.py "$peer_results"/peers-*.tsv
} > "$build/peers.md"
cat "$build/peers.md"
if [ "$peers_only" -eq 1 ]; then
    exit 0
fi

# The Google Benchmark programs: natively as Release; for 32-bit Windows as the module ships
# (RelWithDebInfo, -O2, SSE2), on Debian's Google Benchmark source (the version installed
# natively), tinyxml2 and pugixml built once with the same toolchain. Both pinned to one core.
fetch_sources "$root/build/bench-src" tinyxml2 \
    "benchmark=$(dpkg-query -W -f='${Version}' libbenchmark-dev)"
tinyxml2=$(compgen -G "$root/build/bench-src/tinyxml2-[0-9]*" | head -n 1)
benchmark_source=$(compgen -G "$root/build/bench-src/benchmark-[0-9]*" | head -n 1)
win32_toolchain="$root/cmake/toolchain-i686-w64-mingw32.cmake"
win32_benchmark="$root/build/bench-deps/win32-benchmark"
if [ ! -f "$win32_benchmark/lib/cmake/benchmark/benchmarkConfig.cmake" ]; then
    echo "=== Google Benchmark for i686-w64-mingw32 (once, into $win32_benchmark)"
    cmake -S "$benchmark_source" -B build/bench-deps/win32-benchmark-build \
        -DCMAKE_TOOLCHAIN_FILE="$win32_toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DBUILD_SHARED_LIBS=OFF \
        -DGIT_VERSION="$(basename "$benchmark_source" | sed 's/^benchmark-//')" \
        -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
        -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_INSTALL_DOCS=OFF \
        -DCMAKE_INSTALL_PREFIX="$win32_benchmark" >/dev/null
    cmake --build build/bench-deps/win32-benchmark-build -j "$jobs" >/dev/null
    cmake --install build/bench-deps/win32-benchmark-build >/dev/null
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_BUILD_BENCH=ON \
    -DVARNOTTE_PUGIXML_SOURCE_DIR="$pugixml" >/dev/null
cmake --build "$build" -j "$jobs"
win32_build=build/bench-win32
cmake -S . -B "$win32_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOTTE_BUILD_BENCH=ON \
    -DCMAKE_TOOLCHAIN_FILE="$win32_toolchain" -DVARNOTTE_BENCHMARK_WIN32_DIR="$win32_benchmark" \
    -DVARNOTTE_PUGIXML_SOURCE_DIR="$pugixml" -DVARNOTTE_TINYXML2_SOURCE_DIR="$tinyxml2" >/dev/null
# The bench programs only, not the test suites (make's and ninja's help lists alike).
mapfile -t win32_targets < <(cmake --build "$win32_build" --target help |
    sed -n -E 's/^(\.\.\. )?(bench_[A-Za-z0-9_]+)(:.*)?$/\2/p' | grep -v '^bench_peers$' | sort -u)
cmake --build "$win32_build" -j "$jobs" --target "${win32_targets[@]}"

# Programs that measure what Google Benchmark cannot (peak memory of one call) print their own
# markdown table; bench_peers was run above.
plain="bench_peak_memory bench_sm2"
while IFS= read -r program; do
    name=$(basename "$program")
    [ "$name" = bench_peers ] && continue
    echo "=== $name (x86_64, cpu $cpu)"
    if [[ " $plain " == *" $name "* ]]; then
        taskset -c "$cpu" "$program" | tee "$results/$name.md"
    else
        taskset -c "$cpu" "$program" --benchmark_out="$results/$name.json" \
            --benchmark_out_format=json "$@"
    fi
done < <(find "$build/bench" -type f -perm -u+x -name 'bench_*' | sort)

# The same programs on the shipped target; bench_report.py sets each beside its native run.
logs=$build/wine-logs
rm -rf "$logs"
mkdir -p "$logs"
(
    source scripts/wine-env.sh
    while IFS= read -r program; do
        name=$(basename "$program" .exe)
        [ "$name" = bench_peers ] && continue
        echo "=== $name (i686 under Wine, cpu $cpu)"
        # Into files, not a pipe: Wine's services, when this start brings them up, keep a pipe
        # open.
        if [[ " $plain " == *" $name "* ]]; then
            taskset -c "$cpu" wine "$program" > "$logs/$name.raw" 2>"$logs/$name.err"
            tr -d '\r' < "$logs/$name.raw" > "$results/${name}_wine.md"
            cat "$results/${name}_wine.md"
        else
            taskset -c "$cpu" wine "$program" --benchmark_out="$results/${name}_wine.json" \
                --benchmark_out_format=json "$@" > "$logs/$name.raw" 2>"$logs/$name.err"
            tr -d '\r' < "$logs/$name.raw"
        fi
    done < <(find "$win32_build/bench" -type f -name 'bench_*.exe' | sort)
)

{
    python3 scripts/bench_report.py "$results"
    echo
    cat "$build/peers.md"
} > "$build/report.md"
echo "report: $build/report.md"
