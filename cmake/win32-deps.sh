#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build from Debian's own sources
# into a prefix (include/, lib/, lib/pkgconfig/, GoogleTest's CMake package):
#   TinyXML    apt-get source tinyxml; its three objects, as debian/rules
#              builds them (TIXML_USE_STL)
#   SQLite     apt-get source sqlite3; the amalgamation made by its own build
#              (configure, make sqlite3.c, with tclsh), compiled with the
#              options of debian/rules
#   GoogleTest /usr/src/googletest, the tree of Debian's googletest package
#   CLI11, nlohmann-json  headers of Debian's -dev packages
# apt-get source applies Debian's patches as it unpacks. Nothing is fetched
# from anywhere but the machine's Debian archive.
#
#   cmake/win32-deps.sh <prefix> [i686|x86_64]   (JOBS sets the parallelism)
#
# The second argument is the target processor, i686 (32-bit Windows, the
# default) or x86_64 (64-bit), as cmake/mingw-<processor>.cmake builds for it.
#
# A prefix built from the same sources, recipe and compiler is kept: the
# second run only compares the stamp.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
prefix="${1:?usage: $0 <prefix> [i686|x86_64]}"
arch="${2:-i686}"
case "$arch" in
    i686|x86_64) ;;
    *) echo "unknown processor $arch: i686 or x86_64" >&2; exit 2 ;;
esac
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
jobs="${JOBS:-$(nproc)}"
toolchain="$here/mingw-$arch.cmake"
CC=$arch-w64-mingw32-gcc-posix
CXX=$arch-w64-mingw32-g++-posix
AR=$arch-w64-mingw32-ar

source_version() {  # the version apt-get source would unpack
    apt-cache showsrc --only-source "$1" | awk '/^Version:/ {print $2}' | sort -V | tail -n 1
}
installed_version() {
    dpkg-query -W -f='${Version}' "$1"
}

stamp="$prefix/.stamp"
key="$(
    sha256sum "${BASH_SOURCE[0]}" "$toolchain" "$here/mingw.cmake" | cut -d' ' -f1
    $CXX -dumpfullversion
    echo "tinyxml $(source_version tinyxml)"
    echo "sqlite3 $(source_version sqlite3)"
    for p in googletest libcli11-dev nlohmann-json3-dev; do echo "$p $(installed_version "$p")"; done
)"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
    echo "Windows ($arch) dependencies: up to date in $prefix"
    exit 0
fi

work="$prefix.work"
rm -rf "$prefix" "$work"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$work"
cd "$work"
# The patches show as they are applied. As root, apt also warns that _apt
# cannot write here and downloads unsandboxed, which is harmless.
apt-get source -qq tinyxml sqlite3 2>&1 | grep -E 'applying' || true

# TinyXML: the objects debian/rules archives into libtinyxml.a; Debian's
# header defines TIXML_USE_STL itself.
tx="$(echo "$work"/tinyxml-*/)"
for f in tinyxml tinyxmlparser tinyxmlerror; do
    $CXX -O2 -DTIXML_USE_STL -c "$tx/$f.cpp" -o "$work/$f.o" &
done
wait
$AR rcs "$prefix/lib/libtinyxml.a" "$work"/tinyxml.o "$work"/tinyxmlparser.o "$work"/tinyxmlerror.o
cp "$tx/tinyxml.h" "$prefix/include/"
tinyxml_version="$(source_version tinyxml)"
cat > "$prefix/lib/pkgconfig/tinyxml.pc" <<EOF
prefix=$prefix
Name: TinyXml
Description: simple, small, C++ XML parser
Version: ${tinyxml_version%%-*}
Libs: -L\${prefix}/lib -ltinyxml
Cflags: -I\${prefix}/include
EOF

# SQLite: the amalgamation is made by the host build, then compiled for the
# target with the feature options Debian builds its library with.
sq="$(echo "$work"/sqlite3-*/)"
options="$(sed -n '/^export CFLAGS +=/,/[^\\]$/p' "$sq/debian/rules" | grep -o -- '-DSQLITE_[A-Z0-9_]*\(=[0-9]*\)\?' | tr '\n' ' ')"
[ -n "$options" ] || { echo "no SQLite options found in $sq/debian/rules" >&2; exit 1; }
mkdir -p "$work/sqlite" && cd "$work/sqlite"
"$sq/configure" --quiet >/dev/null
make -s sqlite3.c >/dev/null
# shellcheck disable=SC2086
$CC -O2 -fno-strict-aliasing $options -c sqlite3.c -o sqlite3.o
$AR rcs "$prefix/lib/libsqlite3.a" sqlite3.o
cp sqlite3.h sqlite3ext.h "$prefix/include/"
cat > "$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
Name: SQLite
Description: SQL database engine
Version: $(cat "$sq/VERSION")
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
EOF
cd "$work"

# GoogleTest and GoogleMock, static, with their CMake package.
cmake -G Ninja -S /usr/src/googletest -B "$work/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DVEX_WIN32_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
cmake --build "$work/googletest" -j "$jobs" >/dev/null
cmake --install "$work/googletest" >/dev/null

# Header-only libraries: copied, so that /usr/include never reaches the
# cross compiler.
cp -r /usr/include/CLI /usr/include/nlohmann "$prefix/include/"

cd /
rm -rf "$work"
echo "$key" > "$stamp"
echo "Windows ($arch) dependencies: built in $prefix"
