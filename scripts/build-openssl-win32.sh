#!/usr/bin/env bash
# Builds OpenSSL's libcrypto for the 32-bit Windows target (i686-w64-mingw32), static and with
# its assembly, from Debian's source package at the version pinned below, into
# build/openssl-win32/<version>/ (include/, lib/libcrypto.a, stamp). Debian builds no mingw
# OpenSSL, so ours is built here; a build whose stamp matches is used as it is, offline.
# The source is fetched through a sources list of our own under build/openssl-src/, never the
# system's. Usage: scripts/build-openssl-win32.sh   (VARNOTTE_JOBS sets make's jobs, default 4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# Debian 12's openssl source package (bookworm). A new version is a new pin: both lines change,
# the .dsc hash taken from `apt-cache showsrc openssl` (Checksums-Sha256).
version=3.0.20-1~deb12u2
dsc_sha256=a614474a2773c23b10c0d65f4eccbcf93fdac4749afb7c26d76e1b0340154d3d
suite=bookworm

jobs=${VARNOTTE_JOBS:-4}
upstream=${version%-*}
dsc_name="openssl_${version#*:}.dsc"
out=$root/build/openssl-win32/$version
src=$root/build/openssl-src
stamp_text="openssl $version dsc-sha256 $dsc_sha256"
start=$(date +%s)
say() { printf 'build-openssl-win32: %s (%ss)\n' "$1" "$(( $(date +%s) - start ))"; }

if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp_text" ] &&
    [ -f "$out/lib/libcrypto.a" ] && [ -f "$out/include/openssl/opensslv.h" ]; then
    say "cached: $out"
    exit 0
fi

# 1. The source package, through our own sources list, lists and cache.
apt_options=(
    -o Dir::Etc::SourceList="$src/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o Dir::State::Lists="$src/lists" -o Dir::Cache="$src/cache"
    -o APT::Get::List-Cleanup=0
)
mkdir -p "$src/lists/partial" "$src/cache/archives/partial" "$src/download"
printf 'deb-src [signed-by=%s] http://deb.debian.org/debian %s main\n' \
    /usr/share/keyrings/debian-archive-keyring.gpg "$suite" > "$src/sources.list"
dsc=$src/download/$dsc_name
dsc_ok() { [ -f "$dsc" ] && echo "$dsc_sha256  $dsc" | sha256sum --check --status; }
if ! dsc_ok; then
    command -v dpkg-source >/dev/null || {
        echo "build-openssl-win32: dpkg-source is missing (package dpkg-dev)" >&2
        exit 1
    }
    say "fetching openssl $version's source (private list: $src/sources.list)"
    apt-get "${apt_options[@]}" update -q >"$src/apt-update.log" 2>&1 || {
        cat "$src/apt-update.log" >&2
        exit 1
    }
    (cd "$src/download" && apt-get "${apt_options[@]}" source --download-only -q \
        "openssl=$version") >"$src/apt-source.log" 2>&1 || {
        cat "$src/apt-source.log" >&2
        echo "build-openssl-win32: openssl $version is not to be had from $suite" >&2
        exit 1
    }
fi
if ! dsc_ok; then
    echo "build-openssl-win32: $dsc does not have the pinned SHA-256 $dsc_sha256" >&2
    exit 1
fi
say "source checked: $dsc_name sha256 $dsc_sha256"

# 2. A fresh tree, Debian's patches applied, less pic.patch: it makes the 32-bit assembly use
#    ELF's GOT, which the PE/COFF assembler cannot represent (BFD_RELOC_386_GOTPC).
tree=$src/openssl-$upstream
work=$src/build-$version
rm -rf "$tree" "$work" "$out.partial"
say "unpacking into $tree"
dpkg-source --no-check -x "$dsc" "$tree" >"$src/dpkg-source.log" 2>&1 || {
    cat "$src/dpkg-source.log" >&2
    exit 1
}
patch -d "$tree" -R -p1 -s < "$tree/debian/patches/pic.patch"

# 3. Configure for a guest in a host's process: no configuration file is loaded unless asked
#    (no-autoload-config), no engines and nothing loaded from disk (no-engine, no-dso, which
#    takes dynamic modules along), static, with the assembly, no tests. The compiled-in folders
#    (OPENSSLDIR, ENGINESDIR, MODULESDIR) must name no place a user can make: the default
#    /usr/local/ssl becomes C:\usr\local\ssl on Windows, which any user may create and fill with
#    an openssl.cnf. '?' is a wildcard that no Windows file or folder name may hold, so nothing
#    can exist under this prefix; the relative --openssldir and --libdir keep all three below it.
prefix='C:/?/varnotte-openssl'
# Configure takes compilers and flags from the environment: a caller's (CMake's, a native
# CFLAGS) must not reach the cross build.
unset AR ARFLAGS AS ASFLAGS CC CFLAGS CPP CPPFLAGS CXX CXXFLAGS LD LDFLAGS LDLIBS RANLIB RC \
    RCFLAGS CROSS_COMPILE
mkdir -p "$work"
say "configuring (mingw, no-shared, with assembly)"
(cd "$work" && "$tree/Configure" mingw --cross-compile-prefix=i686-w64-mingw32- \
    --prefix="$prefix" --openssldir=ssl --libdir=lib \
    no-shared no-autoload-config no-engine no-dso no-module no-tests \
    >"$work/configure.log" 2>&1) || {
    cat "$work/configure.log" >&2
    exit 1
}

# 4. libcrypto alone: the generated headers, then the archive (no libssl, programs or docs).
say "building libcrypto.a with $jobs jobs"
make -C "$work" -j "$jobs" build_generated >"$work/make.log" 2>&1 &&
    make -C "$work" -j "$jobs" libcrypto.a >>"$work/make.log" 2>&1 || {
    tail -n 40 "$work/make.log" >&2
    exit 1
}

# 5. The headers and the archive as install_dev lays them out, then the stamp, last.
mkdir -p "$out.partial/include/openssl" "$out.partial/lib"
cp "$tree"/include/openssl/*.h "$work"/include/openssl/*.h "$out.partial/include/openssl/"
cp "$work/libcrypto.a" "$out.partial/lib/"
i686-w64-mingw32-ranlib "$out.partial/lib/libcrypto.a"
echo "$stamp_text" > "$out.partial/stamp"
rm -rf "$out"
mv "$out.partial" "$out"
rm -rf "$work" "$tree"
say "done: $out"
