#!/usr/bin/env bash
# The signed-copy writer of the varnotte tool under libFuzzer for a short while (clang), from
# its corpus: no crash, and every copy it writes reads with the same sign text and the signature.
set -euo pipefail
cd "$(dirname "$0")/../.."
scripts/fuzz_run.sh fuzz_signed_copy fuzz/tools/fuzz_signed_copy fuzz/tools/corpus
