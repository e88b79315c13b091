#!/usr/bin/env bash
# The native suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build/asan -DVARNOTTE_WERROR=ON -DVARNOTTE_SANITIZE=ON >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$root/scripts/stages/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Tests that load our libraries into another runtime (Python's ctypes) cannot carry ASan.
ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE nosanitize
