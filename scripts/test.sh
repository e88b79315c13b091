#!/usr/bin/env bash
# Installs what is missing, builds the native and the Windows targets and runs both suites,
# then the extra stages in scripts/stages/ (sanitizers, valgrind, fuzzing, ...), in order.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
start=$(date +%s)
stage() { printf '\n=== %s (%ss)\n' "$1" "$(( $(date +%s) - start ))"; }

stage "dependencies"
scripts/install-deps.sh

stage "format check"
git ls-files '*.cpp' '*.h' | xargs -r clang-format --dry-run --Werror

stage "native build"
cmake -S . -B build/native -DVARNOTTE_WERROR=ON >/dev/null
cmake --build build/native -j "$jobs"

stage "native tests"
# A program that fails is run once more (as the Wine suite below does), so that one rare hang
# of a load test under a busy machine does not fail the whole run; a real fault fails twice.
ctest --test-dir build/native --output-on-failure -j "$jobs" --repeat until-pass:2

stage "openssl for windows"
# Cached under build/openssl-win32/ after the first run, which takes about half a minute.
VARNOTTE_JOBS=$jobs scripts/build-openssl-win32.sh

stage "windows build"
cmake -S . -B build/win32 -DVARNOTTE_WERROR=ON \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" >/dev/null
cmake --build build/win32 -j "$jobs"

stage "windows tests (wine)"
source scripts/wine-env.sh
# One program at a time: Wine 8.0's wineserver segfaults now and then when several test
# programs run at once (even three, on a fresh prefix), and every program still running then
# hangs. In sequence the whole suite takes well under a minute; a program that a crashed
# wineserver left hanging anyway is stopped and run once more.
xvfb-run -a ctest --test-dir build/win32 --output-on-failure -j 1 \
    --timeout 300 --repeat until-pass:2

for s in scripts/stages/*.sh; do
    [ -e "$s" ] || continue
    stage "$(basename "$s" .sh)"
    bash "$s"
done

stage "all passed"
