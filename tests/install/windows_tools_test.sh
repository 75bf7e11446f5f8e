#!/usr/bin/env bash
# The Windows SDK jobs on a machine without the cross compilers and Wine:
# each names what is missing and the setup job that installs it, and stops
# before building, installing or fetching anything.
#   windows_tools_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source="$1" work="$2"
rm -rf "$work"
mkdir -p "$work/bin"
fail() { echo "windows_tools_test: $*" >&2; exit 1; }

# The machine's programs without the mingw-w64 tools and Wine; apt-get and
# sudo, when reached, leave a mark and fail.
for program in /usr/bin/* /bin/*; do
    name="$(basename "$program")"
    case "$name" in
        *-w64-mingw32-*|wine*|apt-get|apt|sudo) continue ;;
    esac
    [ -e "$work/bin/$name" ] || ln -s "$program" "$work/bin/$name"
done
for name in apt-get apt sudo; do
    printf '#!/bin/sh\necho "$0 $*" >> "%s/installer-called"\nexit 1\n' "$work" >"$work/bin/$name"
    chmod +x "$work/bin/$name"
done

for bits in 32 64; do
    case "$bits" in
        32) packages="g++-mingw-w64-i686-posix wine" ;;
        64) packages="g++-mingw-w64-x86-64-posix wine" ;;
    esac
    status=0
    out="$(PATH="$work/bin" BUILD_DIR="$work/build$bits" bash "$source/build.sh" "win$bits-sdk" 2>&1)" || status=$?
    [ "$status" -ne 0 ] || fail "win$bits-sdk succeeded without the cross compilers: $out"
    for package in $packages; do
        grep -q "(package $package)" <<<"$out" || fail "win$bits-sdk does not name $package: $out"
    done
    grep -q "\./build.sh setup-win$bits installs it from Debian's packages" <<<"$out" \
        || fail "win$bits-sdk does not say how the setup installs it: $out"
    [ ! -e "$work/build$bits" ] || fail "win$bits-sdk made $work/build$bits before stopping"
done
[ ! -e "$work/installer-called" ] || fail "a package manager was run: $(cat "$work/installer-called")"
echo "Windows SDK jobs without the cross tools: each names what is missing and stops"
