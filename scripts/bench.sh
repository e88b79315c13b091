#!/usr/bin/env bash
# Builds and runs the benchmarks and writes the report build/bench/report.md, with the machine
# and the date:
# - the peer table (bench_peers): CXmlDoc and the type 004 handler against RapidXML and pugixml,
#   on both targets (x86_64, and the 32-bit Windows build under Wine), as the modules ship
#   (RelWithDebInfo, -O2), pinned to one core (VARNOTTE_BENCH_CPU, default the last one), as one
#   table;
# - every Google Benchmark program in bench/ (native, Release), one table each.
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

# pugixml's Debian source, unpacked once into build/bench-src: the peer is built by our own
# toolchains, for both targets alike. The deb-src entry names the archive the system's packages
# come from; only that list is updated.
fetch_pugixml_source() {
    local dest=$1
    if compgen -G "$dest/pugixml-*/src/pugixml.cpp" >/dev/null; then
        return 0
    fi
    local sources=/etc/apt/sources.list.d/varnotte-deb-src.sources
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    if [ ! -f "$sources" ]; then
        printf '%s\n' "Types: deb-src" "URIs: http://deb.debian.org/debian" "Suites: bookworm" \
            "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" |
            $sudo tee "$sources" >/dev/null
    fi
    $sudo apt-get update -o Dir::Etc::SourceList="$sources" -o Dir::Etc::SourceParts=- \
        -o APT::Get::List-Cleanup=0 >/dev/null
    command -v dpkg-source >/dev/null || $sudo apt-get install -y dpkg-dev >/dev/null
    mkdir -p "$dest"
    (cd "$dest" && apt-get source pugixml >/dev/null 2>&1)
}

rm -rf "$results" "$peer_results"
mkdir -p "$results" "$peer_results"

fetch_pugixml_source "$root/build/bench-src"
pugixml=$(compgen -G "$root/build/bench-src/pugixml-*" | head -n 1)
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

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_BUILD_BENCH=ON \
    -DVARNOTTE_PUGIXML_SOURCE_DIR="$pugixml" >/dev/null
cmake --build "$build" -j "$jobs"

# Programs that measure what Google Benchmark cannot (peak memory of one call) print their own
# markdown table; bench_peers was run above.
plain="bench_peak_memory bench_sm2"
while IFS= read -r program; do
    name=$(basename "$program")
    [ "$name" = bench_peers ] && continue
    echo "=== $name"
    if [[ " $plain " == *" $name "* ]]; then
        "$program" | tee "$results/$name.md"
    else
        "$program" --benchmark_out="$results/$name.json" --benchmark_out_format=json "$@"
    fi
done < <(find "$build/bench" -type f -perm -u+x -name 'bench_*' | sort)

# The software device's SM2 against bare libgcrypt on the shipped target too.
echo "=== bench_sm2 (i686 under Wine, cpu $cpu)"
cmake --build build/bench-peers/win32 -j "$jobs" --target bench_sm2
(
    source scripts/wine-env.sh
    # Into a file, not a pipe: Wine's services, when this start brings them up, keep a pipe open.
    taskset -c "$cpu" wine build/bench-peers/win32/bench/sm2/bench_sm2.exe \
        > "$results/bench_sm2_wine.raw" 2>/dev/null
)
tr -d '\r' < "$results/bench_sm2_wine.raw" > "$results/bench_sm2_wine.md"
rm -f "$results/bench_sm2_wine.raw"
cat "$results/bench_sm2_wine.md"

{
    python3 scripts/bench_report.py "$results"
    echo
    cat "$build/peers.md"
} > "$build/report.md"
echo "report: $build/report.md"
