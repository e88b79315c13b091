#!/usr/bin/env bash
# The packages as users get them: scripts/package.sh builds the Windows zip (smoke-tested under
# Wine) and the Debian package from Release builds; the .deb is then unpacked and used, and
# every program of docs/host-README.md is built and run against the two packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
scripts/package.sh
tests/package/deb_test.sh dist/varnotte_*_amd64.deb
source scripts/wine-env.sh
python3 tests/package/host_examples_test.py dist/varnotte_*_amd64.deb dist/varnotte-win32.zip
