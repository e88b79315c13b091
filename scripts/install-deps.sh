#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the demo need and this
# machine lacks. Starts from a bare Debian 12; quick when everything is there already.
set -euo pipefail

packages=(
    build-essential cmake git pkg-config python3 ca-certificates
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format valgrind
    libpugixml-dev libtinyxml2-dev openssl libssl-dev
    g++-mingw-w64-i686 binutils-mingw-w64-i686
    libgcrypt20-dev libgcrypt-mingw-w64-dev # the benchmarks' baseline only: nothing we ship links it
    wine wine32:i386 xvfb xauth zip
    softhsm2 opensc libp11-kit-dev librapidxml-dev help2man dpkg-dev file unzip
    p11-kit-modules swtpm libtpm2-pkcs11-1 libtss2-tcti-swtpm0 tpm2-tools
    mono-mcs mono-runtime libmono-i18n-cjk4.0-cil
    locales-all man-db lintian
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    if [ "$status" != "install ok installed" ]; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo_cmd[@]}" dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
