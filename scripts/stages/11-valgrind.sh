#!/usr/bin/env bash
# The invoice and log tests under valgrind memcheck: no error, no leak.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
found=0
for t in build/native/tests/invoice/test_* build/native/tests/log/test_*; do
    [ -x "$t" ] || continue
    found=1
    echo "valgrind: $t"
    valgrind --quiet --error-exitcode=1 --suppressions=scripts/stages/valgrind.supp --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect "$t" --gtest_brief=1 # prints only failures and the count
done
[ "$found" = 1 ] || { echo "valgrind: no invoice or log test programs found" >&2; exit 1; }
