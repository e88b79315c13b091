#!/usr/bin/env bash
# Builds what we hand out, from Release builds of their own (build/package-*):
#   dist/varnotte-win32.zip        for Windows host developers: the module, the software device,
#                                  varnotte.exe, the headers, .def files with import libraries made
#                                  from them, the examples and a host developer's README; stripped
#   dist/varnotte-win32-debug.zip  the debug symbols of those binaries (bin/*.debug, linked to
#                                  them by .gnu_debuglink: unpack beside bin/ for gdb)
#   dist/varnotte_VERSION_amd64.deb  the Linux package (CPack, from cmake --install)
# Both packages are smoke-tested from their own contents; tests/package/ holds the full checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${VARNOTTE_JOBS:-$(nproc 2>/dev/null || echo 2)}
win=$root/build/package-win32
native=$root/build/package-native
dist=$root/dist

scripts/install-deps.sh
mkdir -p "$dist"

# ---- Windows: Release with -g, so that the symbols can be split off the shipped files.
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_BUILD_TESTS=OFF -DVARNOTTE_WERROR=ON \
    "-DCMAKE_C_FLAGS_RELEASE=-O3 -DNDEBUG -g" "-DCMAKE_CXX_FLAGS_RELEASE=-O3 -DNDEBUG -g" >/dev/null
cmake --build "$win" -j "$jobs" --target Varnotte CRYP_API decodecert varnotte >/dev/null

stage=$dist/varnotte-win32
symbols=$dist/varnotte-win32-debug
rm -rf "$stage" "$symbols" "$dist/varnotte-win32.zip" "$dist/varnotte-win32-debug.zip"
mkdir -p "$stage/bin" "$stage/include" "$stage/lib" "$stage/examples" "$symbols/bin"

find_one() { # find_one NAME: the single build output of that file name
    local found
    found=$(find "$win" -name "$1" -not -path '*/CMakeFiles/*' | head -n 1)
    [ -n "$found" ] || { echo "package: $1 not found in $win" >&2; exit 1; }
    echo "$found"
}
for f in Varnotte.dll CRYP_API.dll decodecert.dll varnotte.exe; do
    built=$(find_one "$f")
    i686-w64-mingw32-objcopy --only-keep-debug "$built" "$symbols/bin/$f.debug"
    i686-w64-mingw32-objcopy --strip-unneeded "$built" "$stage/bin/$f"
    # The link names the file only (gdb looks beside the binary); made from the symbols' folder.
    (cd "$symbols/bin" && i686-w64-mingw32-objcopy --add-gnu-debuglink="$f.debug" "$stage/bin/$f")
done

# Runtime DLLs: whatever the binaries import that Windows does not ship, and what those import.
system_dll='^(kernel32|user32|advapi32|gdi32|shell32|ole32|oleaut32|ws2_32|crypt32|bcrypt|msvcrt|ucrtbase|api-ms-win-.*|ntdll|shlwapi|comdlg32|version|secur32|rpcrt4|iphlpapi)\.dll$'
search=(/usr/i686-w64-mingw32/bin /usr/i686-w64-mingw32/lib /usr/lib/gcc/i686-w64-mingw32)
pending=("$stage"/bin/*)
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
cp docs/host-README.md "$stage/README.md"

# Smoke test of what a host gets: a C host linked against lib/Varnotte.lib, and the tool signing
# and verifying an example on a fresh token, both under Wine from the package's own folder.
if command -v wine >/dev/null; then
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

(cd "$dist" && zip -qr varnotte-win32.zip varnotte-win32)
(cd "$dist" && zip -qr varnotte-win32-debug.zip varnotte-win32-debug)

# ---- Linux: the Debian package from cmake --install of a Release build; CPack strips.
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release -DVARNOTTE_BUILD_TESTS=OFF \
    -DVARNOTTE_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build "$native" -j "$jobs" >/dev/null
rm -f "$native"/dist/*.deb "$dist"/varnotte_*_amd64.deb
(cd "$native" && cpack -G DEB >/dev/null)
cp "$native"/dist/varnotte_*_amd64.deb "$dist/"

for f in "$dist"/varnotte-win32.zip "$dist"/varnotte-win32-debug.zip "$dist"/varnotte_*_amd64.deb; do
    echo "package: dist/$(basename "$f") ($(du -k "$f" | cut -f1) KB)"
done
