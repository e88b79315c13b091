#!/usr/bin/env bash
# The software device's parsers under libFuzzer for a short while (clang), from the corpus.
set -euo pipefail
cd "$(dirname "$0")/../.."
# libksba reports malformed input on stderr; only the fuzzer's verdict matters here.
scripts/fuzz_run.sh fuzz_device_inputs fuzz/softdevice/fuzz_device_inputs fuzz/softdevice/corpus \
    2> >(grep -v '^ksba: ' >&2)
