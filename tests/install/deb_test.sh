#!/usr/bin/env bash
# The Debian packages as a packager and a user get them: built by
# dpkg-buildpackage from debian/, accepted by lintian, holding what each
# should, installed into a throwaway root with dpkg and removed again; on
# the way the installed vexctl runs an install against the installed
# libraries, and a C program is built against libvex-dev with pkg-config
# and with CMake.
#   deb_test.sh SOURCE_DIR WORK_DIR [C_COMPILER]
# Exits 77 (skipped) when the packaging tools are not installed.
set -euo pipefail
source="$1" work="$2" cc="${3:-cc}"
fail() { echo "deb_test: $*" >&2; exit 1; }
for tool in lintian dh dpkg-buildpackage; do
    if ! command -v "$tool" >/dev/null; then
        echo "deb_test: $tool is not installed; ./build.sh setup installs debhelper, dpkg-dev and lintian"
        exit 77
    fi
done
rm -rf "$work"
mkdir -p "$work"
debs="$work/debs"
status=0
bash "$source/cmake/debian-packages.sh" "$source" "$debs" "$(nproc)" >"$work/packages.log" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/packages.log" >&2; [ "$status" -eq 77 ] && exit 77; fail "the packages did not build"; }
version="$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)"
arch="$(dpkg-architecture -qDEB_HOST_ARCH)"
ma="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
deb() { echo "$debs/${1}_${version}_$arch.deb"; }

# lintian: every error and warning either mended or overridden, and every
# override says why (the comment above it).
lintian -I --pedantic --show-overrides "$debs"/*.changes >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
! grep -E '^[EW]: ' "$work/lintian.log" >/dev/null || fail "lintian reports errors or warnings (above)"
for overrides in "$source"/debian/*.lintian-overrides; do
    awk -v file="$overrides" '
        /^#/ { reason = 1; next }
        /^[[:space:]]*$/ { reason = 0; next }
        !reason { print file ": an override without a reason: " $0; bad = 1 }
        END { exit bad }' "$overrides" || fail "every override needs its reason"
done

# What each package holds (paths as dpkg-deb lists them, links with their
# targets), and what none may hold.
contents() { dpkg-deb -c "$(deb "$1")" | awk '{ $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +/, ""); print }'; }
expect=(
    "libvex2|./usr/lib/$ma/libvex.so.2.0.1"
    "libvex2|./usr/lib/$ma/libvex.so.2 -> libvex.so.2.0.1"
    "libvex2|./usr/lib/$ma/libkivservices.so"
    "libvex-dev|./usr/lib/$ma/libvex.so -> libvex.so.2"
    "libvex-dev|./usr/include/vex/vex.h"
    "libvex-dev|./usr/include/vex/entry_points.h"
    "libvex-dev|./usr/include/vex/export.h"
    "libvex-dev|./usr/include/vex/status.h"
    "libvex-dev|./usr/lib/$ma/cmake/vex/vexConfig.cmake"
    "libvex-dev|./usr/lib/$ma/cmake/vex/vexTargets.cmake"
    "libvex-dev|./usr/lib/$ma/pkgconfig/vex.pc"
    "vexctl|./usr/bin/vexctl"
    "vexctl|./usr/share/man/man1/vexctl.1.gz"
    "vexctl|./usr/share/bash-completion/completions/vexctl"
)
for package in libvex2 libvex-dev vexctl; do
    echo "== $package"
    contents "$package" | tee "$work/$package.files"
done
for entry in "${expect[@]}"; do
    grep -qxF "${entry#*|}" "$work/${entry%%|*}.files" || fail "${entry%%|*} does not hold ${entry#*|}"
done
for package in libvex2 libvex-dev vexctl; do
    ! grep -E '^\./(usr/lib/[^/]+\.so|usr/lib/lib|var/|etc/)' "$work/$package.files" ||
        fail "$package holds files outside the multiarch folder or in the state folders (above)"
done
! grep -E '\.so$' "$work/libvex2.files" | grep -v libkivservices >/dev/null || fail "libvex2 holds the development link"
[ "$(dpkg-deb -f "$(deb libvex2)" Multi-Arch)" = same ] || fail "libvex2 is not Multi-Arch: same"
dpkg-deb --ctrl-tarfile "$(deb libvex2)" | tar -xO ./triggers | grep -x 'activate-noawait ldconfig' >/dev/null ||
    fail "libvex2 has no ldconfig trigger"
[ -z "$(dpkg-deb --ctrl-tarfile "$(deb libvex2)" | tar -t | grep -E 'post(inst|rm)$')" ] ||
    fail "libvex2 has maintainer scripts"
for package in libvex2-dbgsym vexctl-dbgsym; do
    [ -f "$(deb "$package")" ] || fail "no $package package"
done
# Stripped, bound at load time, fortified.
dpkg-deb -x "$(deb libvex2)" "$work/libvex2" && dpkg-deb -x "$(deb vexctl)" "$work/vexctl"
for binary in "$work/libvex2/usr/lib/$ma/libvex.so.2.0.1" "$work/libvex2/usr/lib/$ma/libkivservices.so" \
              "$work/vexctl/usr/bin/vexctl"; do
    ! readelf -S "$binary" | grep '\.debug_info' >/dev/null || fail "$binary is not stripped"
    readelf -d "$binary" | grep 'FLAGS.*NOW' >/dev/null || fail "$binary is not linked with -z now"
done
# grep reads to the end (no -q): with pipefail, nm killed by SIGPIPE would
# fail the pipeline even though the name was found.
nm -D "$work/vexctl/usr/bin/vexctl" | grep '__[a-z_]*_chk' >/dev/null || fail "vexctl is not built with fortify"

# Every dependency outside these packages is one this machine has.
for package in libvex2 vexctl; do
    depends="$(dpkg-deb -f "$(deb "$package")" Depends | sed -E 's/(^|, )libvex2 \([^)]*\)//; s/^, //')"
    dpkg-checkbuilddeps -d "$depends" "$source/debian/control" >"$work/depends.log" 2>&1 ||
        fail "$package depends on what this machine does not have: $(cat "$work/depends.log")"
done

# A throwaway root with a dpkg database of its own; the dependencies are the
# machine's (checked above), the packages' files go below the root.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
# Not as root, dpkg is told to go on: the root and all in it are the user's.
as_user=()
[ "$(id -u)" -eq 0 ] || as_user=(--force-not-root)
in_root() { dpkg --root="$root" --force-depends "${as_user[@]}" "$@" >>"$work/dpkg.log" 2>&1 || fail "dpkg $*: $(tail -n 20 "$work/dpkg.log")"; }
in_root -i "$(deb libvex2)" "$(deb libvex-dev)" "$(deb vexctl)"

# The scratch environment: the state folders are the root's, made by the
# library at the first install as on a machine.
export TMPDIR="$work/tmp" TEMP="$work/temp" KIV_PCD_DIR="$root/var/lib/kivservices" VEX_COMMON_APPDATA="$root/var/lib"
unset TMP VEX_LIB_DIR
mkdir -p "$TMPDIR" "$TEMP"
libdir="$root/usr/lib/$ma"

run_consumer() {
    local name="$1" program="$2" out
    rm -f "$TMPDIR/vex.log"
    out="$("$program")" || fail "$name: the consumer failed"
    [ "$out" = "${version%-*}" ] || fail "$name: the consumer printed '$out'"
    grep -q "vex_getversion STARTED" "$TMPDIR/vex.log" || fail "$name: no product log line; libkivservices.so not found beside libvex.so.2"
}
# pkg-config: the root's vex.pc names the root's own folders.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
[ "$(pkg-config --variable=libdir vex)" -ef "$libdir" ] || fail "vex.pc names $(pkg-config --variable=libdir vex)"
# shellcheck disable=SC2046
"$cc" -std=c89 -pedantic -Wstrict-prototypes -Werror -o "$work/pc-app" "$source/tests/consumer/main.c" \
    $(pkg-config --cflags --libs vex) -Wl,-rpath,"$libdir" || fail "pkg-config consumer did not build"
run_consumer pkg-config "$work/pc-app"
# CMake: find_package(vex) below the root's /usr, in the multiarch folder.
cmake -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
    -DCMAKE_C_COMPILER="$cc" >"$work/cmake-consumer.log" 2>&1 &&
    cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" 2>&1 ||
    fail "find_package consumer did not build: $(cat "$work/cmake-consumer.log")"
run_consumer find_package "$work/cmake-consumer/app"

# vexctl with the runtime library alone: it loads libvex.so.2 from the
# multiarch folder, never the development link.
in_root -r libvex-dev
[ ! -e "$libdir/libvex.so" ] || fail "removing libvex-dev left the development link"
vexctl="$root/usr/bin/vexctl"
version_out="$("$vexctl" --version)" || fail "the installed vexctl failed"
case "$version_out" in
    *"libvex.so.2 ${version%-*} "*" $libdir/libvex.so.2") ;;
    *) fail "the installed vexctl does not use $libdir/libvex.so.2: $version_out" ;;
esac
cp -R "$source/examples/demo/product" "$work/product"
(cd "$work" && "$vexctl" install --payload DEMOSTUDIO-CORE-10 --config product/core/KIV/application.xml \
    --product "Velora Demo Studio" --licensing-code DEMOSTUDIO-1000 --eula en_US) >"$work/install.log" 2>&1 ||
    fail "vexctl install against the installed libraries failed: $(cat "$work/install.log")"
"$vexctl" list >"$work/list.log" 2>&1 && grep -q DEMOSTUDIO-CORE-10 "$work/list.log" ||
    fail "vexctl list does not show the install: $(cat "$work/list.log")"
records=("$KIV_PCD_DIR"/* "$VEX_COMMON_APPDATA"/Velora/ISO-19770/*.swtag)
for record in "${records[@]}"; do
    [ -f "$record" ] || fail "the install left no record at $record"
done

# Removal and purge take the packages' files and leave every product's
# records in the state folders.
in_root -P vexctl libvex2
left="$(find "$root" -path "$root/var/lib/dpkg" -prune -o \( -type f -o -type l \) -print | grep -v "^$root/var/lib/\(kivservices\|Velora\)/")" || true
[ -z "$left" ] || fail "files left after the purge: $left"
for record in "${records[@]}"; do
    [ -f "$record" ] || fail "the purge removed $record"
done
echo "Debian packages: built, lintian clean, installed, used and removed; the state folders kept"
