#!/usr/bin/env bash
# The main job on the software signing device: set up a token, sign an invoice, verify it, and
# show that a changed invoice no longer verifies. Everything happens in a temporary folder; the
# machine's own token (if any) is not touched.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "Installing what this machine lacks (Debian packages)"
scripts/install-deps.sh

say "Building the module, the software device and the varnotte tool (build/native)"
cmake -S . -B build/native >/dev/null
cmake --build build/native -j "${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}" --target varnotte
varnotte=$root/build/native/tools/varnotte/varnotte

work=$(mktemp -d "${TMPDIR:-/tmp}/varnotte-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
export VARNOTTE_SOFTDEVICE_DIR=$work/token
# A demo PIN in the environment keeps the demo unattended; interactive use types it at a
# prompt without echo. The tool never takes a PIN from its command line.
export VARNOTTE_PIN=246810

say "Provisioning a software token in $VARNOTTE_SOFTDEVICE_DIR"
echo "(1000 PBKDF2 iterations instead of the default 100000, only to keep the demo quick)"
"$varnotte" softdevice init --subject "CN=测试单位,O=Example" --kdf-iterations 1000
"$varnotte" softdevice status

say "The sign text of examples/invoice-004.xml (the bytes the device signs, shown as UTF-8)"
"$varnotte" sign-text examples/invoice-004.xml | iconv -f GBK -t UTF-8
echo

say "Signing it to a signed copy ($work/signed-004.xml)"
"$varnotte" sign examples/invoice-004.xml -o "$work/signed-004.xml"
echo "The copy differs from the original only in its signature element:"
diff examples/invoice-004.xml "$work/signed-004.xml" | iconv -f GBK -t UTF-8 || true

say "Verifying the signed copy"
"$varnotte" verify "$work/signed-004.xml"

say "Changing the total (jshj 1739.70 -> 1789.70) in the signed copy and verifying again"
sed 's|<jshj>1739.70</jshj>|<jshj>1789.70</jshj>|' "$work/signed-004.xml" >"$work/changed-004.xml"
if "$varnotte" verify "$work/changed-004.xml"; then
    echo "demo: the changed invoice verified, which it must not" >&2
    exit 1
fi
echo "(refused, as it must be: the signature no longer matches the sign text)"

say "The certificate's subject (GetCertInfoEx 25)"
"$varnotte" cert-info subject

say "Done: the log of these calls is in build/native/tools/varnotte/SignLog"
