#!/usr/bin/env bash
# Builds what we hand out, from Release builds of their own (build/package-*):
#   dist/varnotte-win32.zip        for Windows host developers: the module, the software device,
#                                  varnotte.exe, the headers, .def files with import libraries made
#                                  from them, the examples and a host developer's README; stripped
#   dist/varnotte-win32-debug.zip  the debug symbols of those binaries (bin/*.debug, linked to
#                                  them by .gnu_debuglink: unpack over the package for gdb)
#   dist/varnotte_VERSION_amd64.deb  the Linux package (CPack, from cmake --install)
# Both packages are smoke-tested from their own contents; tests/package/ holds the full checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
win=$root/build/package-win32
native=$root/build/package-native
dist=$root/dist

# A line per step, with the time since the start: the builds take minutes.
started=$SECONDS
step() { printf 'package: [%3ds] %s\n' $((SECONDS - started)) "$*"; }

scripts/install-deps.sh
mkdir -p "$dist"

# ---- Windows: Release with -g, so that the symbols can be split off the shipped files.
step "building the Windows release in $win ($jobs jobs)"
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_BUILD_TESTS=OFF -DVARNOTTE_WERROR=ON \
    "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG -g" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" >/dev/null
cmake --build "$win" -j "$jobs" --target Varnotte CRYP_API decodecert varnotte p11_CRYP_API >/dev/null

step "staging dist/varnotte-win32 and its symbols"
stage=$dist/varnotte-win32
# The symbols under the same top folder, so that they unpack over the package.
symbols=$dist/varnotte-win32-debug/varnotte-win32
rm -rf "$stage" "$dist/varnotte-win32-debug" "$dist/varnotte-win32.zip" "$dist/varnotte-win32-debug.zip"
mkdir -p "$stage/bin" "$stage/pkcs11" "$stage/include" "$stage/lib" "$stage/examples" \
    "$symbols/bin" "$symbols/pkcs11"

find_one() { # find_one NAME [FIND TESTS]: the build output of that file name
    local found name=$1
    shift
    found=$(find "$win" -name "$name" -not -path '*/CMakeFiles/*' "$@" | head -n 1)
    [ -n "$found" ] || { echo "package: $name not found in $win" >&2; exit 1; }
    echo "$found"
}
ship() { # ship BUILT FOLDER: stripped into the package, its symbols into the debug package
    local f
    f=$(basename "$1")
    i686-w64-mingw32-objcopy --only-keep-debug "$1" "$symbols/$2/$f.debug"
    i686-w64-mingw32-objcopy --strip-unneeded "$1" "$stage/$2/$f"
    # The link names the file only (gdb looks beside the binary); made from the symbols' folder.
    (cd "$symbols/$2" && i686-w64-mingw32-objcopy --add-gnu-debuglink="$f.debug" "$stage/$2/$f")
}
for f in Varnotte.dll CRYP_API.dll decodecert.dll varnotte.exe; do
    ship "$(find_one "$f" -not -path '*/p11device/*')" bin
done
# The device library over PKCS#11, of the same name: beside Varnotte.dll in place of the
# software device's CRYP_API.dll to sign with a real token.
ship "$(find_one CRYP_API.dll -path '*/p11device/*')" pkcs11

# Shipped files carry no debug sections, only the link to their symbol file, which has them.
for f in "$stage"/bin/* "$stage"/pkcs11/*; do
    sections=$(i686-w64-mingw32-objdump -h "$f")
    debug=$(i686-w64-mingw32-objdump -h "$symbols/${f#"$stage"/}.debug")
    if grep -q '\.debug_info' <<<"$sections" || ! grep -q '\.gnu_debuglink' <<<"$sections" ||
        ! grep -q '\.debug_info' <<<"$debug"; then
        echo "package: $f is not split from its symbols" >&2
        exit 1
    fi
done

# Runtime DLLs: whatever the binaries import that Windows does not ship, and what those import.
system_dll='^(kernel32|user32|advapi32|gdi32|shell32|ole32|oleaut32|ws2_32|crypt32|bcrypt|msvcrt|ucrtbase|api-ms-win-.*|ntdll|shlwapi|comdlg32|version|secur32|rpcrt4|iphlpapi)\.dll$'
search=(/usr/i686-w64-mingw32/bin /usr/i686-w64-mingw32/lib /usr/lib/gcc/i686-w64-mingw32)
pending=("$stage"/bin/* "$stage"/pkcs11/*)
while [ ${#pending[@]} -gt 0 ]; do
    file=${pending[0]}
    pending=("${pending[@]:1}")
    for dll in $(i686-w64-mingw32-objdump -p "$file" | awk '/DLL Name:/ {print $3}'); do
        lower=$(echo "$dll" | tr 'A-Z' 'a-z')
        [[ $lower =~ $system_dll ]] && continue
        [ -e "$stage/bin/$dll" ] && continue
        source=$(find "${search[@]}" -iname "$dll" 2>/dev/null | head -n 1)
        [ -n "$source" ] || { echo "package: $file imports $dll, which is nowhere" >&2; exit 1; }
        cp "$source" "$stage/bin/"
        pending+=("$stage/bin/$dll")
    done
done

cp include/varnotte.h include/varnotte_softdevice.h "$stage/include/"
# Import libraries from the .def files (stdcall names with their argument bytes, exported
# undecorated): they link with MinGW and MSVC alike, against our DLLs or the vendor's.
for def in src/api/Varnotte.def src/device/CRYP_API.def src/device/decodecert.def; do
    name=$(basename "$def" .def)
    cp "$def" "$stage/lib/"
    i686-w64-mingw32-dlltool -k -d "$def" -l "$stage/lib/$name.lib"
done
cp examples/*.xml "$stage/examples/"
# The host README's programs as files (the README shows the same text).
cp -r examples/host "$stage/examples/"
cp docs/host-README.md "$stage/README.md"

# Smoke test of what a host gets: a C host linked against lib/Varnotte.lib, and the tool signing
# and verifying an example on a fresh token, both under Wine from the package's own folder.
if command -v wine >/dev/null; then
    step "trying the package under Wine"
    source scripts/wine-env.sh
    check=$(mktemp -d "${TMPDIR:-/tmp}/varnotte-package.XXXXXX")
    trap 'rm -rf "$check"' EXIT
    cp -r "$stage"/. "$check/"
    cat >"$check/host.c" <<'HOST'
#include <stdio.h>
#include "varnotte.h"
int main(void) {
    char info[VARNOTTE_CERT_INFO_CAPACITY], msg[VARNOTTE_ERROR_MSG_CAPACITY];
    int r = GetCertInfoEx(20, info, msg); /* 20 is no item: refused before the device */
    printf("%d\n", r);
    return r == VARNOTTE_ERR_CERT_ITEM ? 0 : 1;
}
HOST
    i686-w64-mingw32-gcc -I"$check/include" "$check/host.c" "$check/lib/Varnotte.lib" \
        -o "$check/bin/host.exe"
    wine "$check/bin/host.exe" >/dev/null
    winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
    export VARNOTTE_SOFTDEVICE_DIR=$(winpath "$check/token") VARNOTTE_PIN=246810
    wine "$check/bin/varnotte.exe" softdevice init --kdf-iterations 1000 >/dev/null 2>&1
    wine "$check/bin/varnotte.exe" sign "$(winpath "$check/examples/invoice-004.xml")" \
        -o "$(winpath "$check/signed.xml")" >/dev/null 2>&1
    wine "$check/bin/varnotte.exe" verify "$(winpath "$check/signed.xml")" >/dev/null
    unset VARNOTTE_SOFTDEVICE_DIR VARNOTTE_PIN
    echo "package: the C host and varnotte.exe work from the package under Wine"
fi

step "zipping"
(cd "$dist" && zip -qr varnotte-win32.zip varnotte-win32)
(cd "$dist/varnotte-win32-debug" && zip -qr ../varnotte-win32-debug.zip varnotte-win32)

# ---- Linux: the Debian package from cmake --install of a Release build; CPack strips.
step "building the Linux release in $native ($jobs jobs)"
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_BUILD_TESTS=OFF \
    -DVARNOTTE_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$native" -j "$jobs" >/dev/null
rm -f "$native"/dist/*.deb "$dist"/varnotte_*_amd64.deb
step "making the Debian package"
(cd "$native" && cpack -G DEB >/dev/null)
cp "$native"/dist/varnotte_*_amd64.deb "$dist/"

# Debian's own checks of the package. CPack makes a binary package without a source package,
# so the tags that only a source package's changelog or Debian's archive would answer are
# suppressed in cmake/debian/lintian-suppress; any other tag fails the packaging.
if ! command -v lintian >/dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y --no-install-recommends lintian >/dev/null
fi
step "lintian"
suppressed=$(sed -n 's/^\([a-z]\)/\1/p' cmake/debian/lintian-suppress | paste -sd, -)
if ! lintian --fail-on warning,error --suppress-tags "$suppressed" "$dist"/varnotte_*_amd64.deb; then
    echo "package: lintian found the tags above" >&2
    exit 1
fi

for f in "$dist"/varnotte-win32.zip "$dist"/varnotte-win32-debug.zip "$dist"/varnotte_*_amd64.deb; do
    echo "package: dist/$(basename "$f") ($(du -k "$f" | cut -f1) KB)"
done
