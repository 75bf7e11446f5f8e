#!/usr/bin/env bash
# cpack -G DEB makes one Debian package holding the installed tree below /usr.
#   deb_test.sh BUILD_DIR WORK_DIR
set -euo pipefail
build="$1" work="$2"
rm -rf "$work"
mkdir -p "$work"
fail() { echo "deb_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
deb="$(ls "$work"/*.deb)"
[ "$(dpkg-deb -f "$deb" Package)" = vex ] || fail "the package is not named vex"
[ "$(dpkg-deb -f "$deb" Version)" = 2.0.1 ] || fail "the package version is $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q libsqlite3-0 || fail "the package does not depend on libsqlite3-0"
contents="$(dpkg-deb -c "$deb")"
for file in usr/lib/libvex.so.2.0.1 usr/lib/libvex.so.2 usr/lib/libvex.so usr/lib/libkivservices.so \
            usr/include/vex/vex.h usr/bin/vexctl usr/share/man/man1/vexctl.1 \
            usr/share/bash-completion/completions/vexctl usr/lib/cmake/vex/vexConfig.cmake usr/lib/pkgconfig/vex.pc; do
    grep -q " ./$file\( \|$\)" <<<"$contents" || fail "not in the package: $file"
done
# Unpacked anywhere, the package's pkg-config file names its own tree.
dpkg-deb -x "$deb" "$work/root"
[ "$(PKG_CONFIG_PATH="$work/root/usr/lib/pkgconfig" pkg-config --variable=libdir vex)" -ef "$work/root/usr/lib" ] \
    || fail "vex.pc of the package does not name its own lib directory"
echo "Debian package: $(basename "$deb")"
