#!/usr/bin/env bash
# The Debian package as a user gets it, unpacked into a temporary root: its layout (the device
# libraries only in their private folder), a C host built against its pkg-config file and one
# built with its CMake package, both signing on the software device, and its varnotte signing
# and verifying an example, finding its libraries by their run paths alone.
# Usage: deb_test.sh dist/varnotte_VERSION_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/varnotte-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "deb_test: $*" >&2; exit 1; }

root=$work/root
dpkg-deb -x "$deb" "$root"
triplet=$(gcc -print-multiarch)
libdir=$root/usr/lib/$triplet

# Layout: every file where it belongs; no device library anywhere a loader searches.
listing=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in usr/bin/varnotte usr/include/varnotte.h usr/include/varnotte_softdevice.h \
    "usr/lib/$triplet/libVarnotte.so" "usr/lib/$triplet/varnotte/libCRYP_API.so" \
    "usr/lib/$triplet/varnotte/libdecodecert.so" "usr/lib/$triplet/varnotte/pkcs11/libCRYP_API.so" \
    "usr/lib/$triplet/pkgconfig/varnotte.pc" \
    "usr/lib/$triplet/cmake/Varnotte/VarnotteConfig.cmake" usr/share/man/man1/varnotte.1.gz \
    usr/share/doc/varnotte/host-README.md usr/share/doc/varnotte/examples/invoice-004.xml; do
    grep -qx "\./$f" <<<"$listing" || fail "$f is not in the package"
done
stray=$(grep -E '/lib(CRYP_API|decodecert)\.so' <<<"$listing" | grep -v "^\./usr/lib/$triplet/varnotte/" || true)
[ -z "$stray" ] || fail "device libraries outside the private folder: $stray"
for f in usr/bin/varnotte "usr/lib/$triplet/libVarnotte.so" "usr/lib/$triplet/varnotte/libCRYP_API.so"; do
    file "$root/$f" | grep -q ', stripped' || fail "$f is not stripped"
done
zcat "$root/usr/share/man/man1/varnotte.1.gz" | grep -q '^\.SH' || fail "the man page is empty"
zcat "$root/usr/share/man/man1/varnotte.1.gz" | grep -q 'sign' || fail "the man page lacks the commands"

# A token for the hosts and the tool; cheap key derivation, the test's own PIN.
export VARNOTTE_SOFTDEVICE_DIR=$work/token VARNOTTE_PIN=246810
tool=$root/usr/bin/varnotte
env -u LD_LIBRARY_PATH "$tool" softdevice init --subject "CN=Package Test" --kdf-iterations 1000 \
    >/dev/null

# The host: sign data, verify it, read the subject.
mkdir -p "$work/host"
cat >"$work/host/host.c" <<'HOST'
#include <stdio.h>
#include <varnotte.h>
int main(void) {
    char signature[VARNOTTE_SIGNATURE_CAPACITY], info[VARNOTTE_CERT_INFO_CAPACITY];
    char msg[VARNOTTE_ERROR_MSG_CAPACITY];
    int r = SignDataEX("246810", "data", signature, msg);
    if (r == 0) r = VerifySignDataEX(signature, "data", msg);
    if (r == 0) r = GetCertInfoEx(VARNOTTE_CERT_SUBJECT, info, msg);
    if (r != 0) {
        fprintf(stderr, "%d: %s\n", r, msg);
        return 1;
    }
    if (VerifySignDataEX(signature, "date", msg) == 0) {
        fprintf(stderr, "other data verified\n");
        return 1;
    }
    printf("%s\n", info);
    return 0;
}
HOST
export PKG_CONFIG_SYSROOT_DIR=$root PKG_CONFIG_LIBDIR=$libdir/pkgconfig
gcc -Wall -Werror "$work/host/host.c" $(pkg-config --cflags --libs varnotte) -o "$work/host/host-pc"
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR

cat >"$work/host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(Varnotte 0.1 REQUIRED)
add_executable(host-cmake host.c)
target_link_libraries(host-cmake PRIVATE Varnotte::Varnotte)
CMAKE
cmake -S "$work/host" -B "$work/host/build" -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/host/build" >/dev/null

# Unpacked, the root's library folder stands in for the loader's default path (installed, it
# is one); the device libraries then come from the private folder by the module's run path.
for host in "$work/host/host-pc" "$work/host/build/host-cmake"; do
    found=$(LD_LIBRARY_PATH=$libdir ldd "$host" | awk '/libCRYP_API\.so/ {print $3}')
    [ "$found" = "$libdir/varnotte/libCRYP_API.so" ] || fail "$host loads libCRYP_API.so from '$found'"
    subject=$(cd "$work/host" && LD_LIBRARY_PATH=$libdir "$host") || fail "$host failed"
    [ "$subject" = "CN=Package Test" ] || fail "$host read the subject '$subject'"
done

# The device library over PKCS#11 is taken in place of the software device by putting its folder
# first; the certificate library still comes by the run path.
deps=$(LD_LIBRARY_PATH=$libdir/varnotte/pkcs11:$libdir ldd "$work/host/host-pc")
grep -q "libCRYP_API.so => $libdir/varnotte/pkcs11/libCRYP_API.so" <<<"$deps" ||
    fail "the PKCS#11 device library is not taken from its folder"
grep -q "libdecodecert.so => $libdir/varnotte/libdecodecert.so" <<<"$deps" ||
    fail "libdecodecert.so is not found beside the PKCS#11 device"

# The installed tool, on an installed example.
env -u LD_LIBRARY_PATH "$tool" sign "$root/usr/share/doc/varnotte/examples/invoice-004.xml" \
    -o "$work/signed.xml" >/dev/null
env -u LD_LIBRARY_PATH "$tool" verify "$work/signed.xml" >/dev/null || fail "verify failed"
sed 's|<jshj>1739.70</jshj>|<jshj>1739.71</jshj>|' "$work/signed.xml" >"$work/altered.xml"
if env -u LD_LIBRARY_PATH "$tool" verify "$work/altered.xml" >/dev/null 2>&1; then
    fail "an altered invoice verified"
fi
echo "deb_test: $(basename "$deb") unpacks, links by pkg-config and CMake, signs and verifies"
