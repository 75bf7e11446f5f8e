#!/usr/bin/env bash
# The installed tree as a user of the library gets it: cmake --install
# --strip of the build (the binaries without their debugging sections), then a small C program built against it once with find_package
# and once with pkg-config, and run; and the installed vexctl.
#   install_test.sh BUILD_DIR SOURCE_DIR WORK_DIR [C_COMPILER]
set -euo pipefail
build="$1" source="$2" work="$3" cc="${4:-cc}"
rm -rf "$work"
mkdir -p "$work/tmp" "$work/temp" "$work/pcd" "$work/appdata"
prefix="$work/prefix"
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" || fail "cmake --install failed: $(cat "$work/install.log")"

for file in lib/libvex.so.2.0.1 lib/libvex.so.2 lib/libvex.so lib/libkivservices.so include/vex/vex.h include/vex/entry_points.h \
            include/vex/export.h include/vex/status.h bin/vexctl share/man/man1/vexctl.1 share/bash-completion/completions/vexctl \
            lib/cmake/vex/vexConfig.cmake lib/cmake/vex/vexConfigVersion.cmake lib/pkgconfig/vex.pc; do
    [ -e "$prefix/$file" ] || fail "not installed: $file"
done
[ "$(readlink "$prefix/lib/libvex.so")" = libvex.so.2 ] || fail "libvex.so does not link to libvex.so.2"
[ "$(readlink "$prefix/lib/libvex.so.2")" = libvex.so.2.0.1 ] || fail "libvex.so.2 does not link to libvex.so.2.0.1"
readelf -d "$prefix/lib/libvex.so.2.0.1" | grep 'Library soname: \[libvex.so.2\]' >/dev/null || fail "SONAME is not libvex.so.2"
for binary in lib/libvex.so.2.0.1 lib/libkivservices.so bin/vexctl; do
    ! readelf -S "$prefix/$binary" | grep '\.debug_info' >/dev/null || fail "$binary is installed with its debugging sections"
done

# The programs run in a scratch environment of their own; a product log
# with the library's lines shows that it found libkivservices.so beside it.
export TMPDIR="$work/tmp" TEMP="$work/temp" KIV_PCD_DIR="$work/pcd" VEX_COMMON_APPDATA="$work/appdata"
unset TMP VEX_LIB_DIR
run_consumer() {
    local name="$1" program="$2"
    rm -f "$TMPDIR/vex.log"
    local out
    out="$("$program")" || fail "$name: the consumer failed"
    [ "$out" = "2.0.1" ] || fail "$name: the consumer printed '$out'"
    grep -q "vex_getversion STARTED" "$TMPDIR/vex.log" || fail "$name: no product log line; libkivservices.so not found beside libvex.so"
}

# find_package(vex) and vex::vex.
cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    >"$work/cmake-consumer.log" 2>&1 || fail "find_package consumer did not configure: $(cat "$work/cmake-consumer.log")"
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" 2>&1 \
    || fail "find_package consumer did not build: $(cat "$work/cmake-consumer.log")"
run_consumer find_package "$work/cmake-consumer/app"

# pkg-config: the compile and link flags only; the library is found at run
# time where pkg-config says it lies.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
[ "$(pkg-config --modversion vex)" = 2.0.1 ] || fail "pkg-config gives version $(pkg-config --modversion vex)"
libdir="$(pkg-config --variable=libdir vex)"
# CFLAGS and LDFLAGS, when set, go to both consumers (cmake reads them too).
# shellcheck disable=SC2046
"$cc" -o "$work/pc-app" "$source/tests/consumer/main.c" ${CFLAGS:-} $(pkg-config --cflags --libs vex) ${LDFLAGS:-} \
    -Wl,-rpath,"$libdir" \
    || fail "pkg-config consumer did not build"
run_consumer pkg-config "$work/pc-app"

# The installed vexctl finds the installed libraries as ../lib, by the
# SONAME.
version="$("$prefix/bin/vexctl" --version)" || fail "the installed vexctl failed"
case "$version" in
    *" $prefix/lib/libvex.so.2") ;;
    *) fail "the installed vexctl uses another libvex.so: $version" ;;
esac
echo "installed tree: libraries, header, vexctl, man page, completion, CMake package and vex.pc in order"
