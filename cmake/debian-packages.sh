#!/usr/bin/env bash
# The Debian packages of debian/, built the Debian way
# (dpkg-buildpackage -us -uc -b), from a copy of the source tree: the build
# writes its results beside the tree it builds and leaves obj-*/ and
# debian/<package>/ in it, so the checkout itself is never touched.
#   debian-packages.sh SOURCE_DIR OUT_DIR [JOBS]
# OUT_DIR gets the .deb files (with the -dbgsym ones), .changes and
# .buildinfo. Exits 77 when the tools are missing, after naming them.
set -euo pipefail
source="$(cd "$1" && pwd)" out="$2" jobs="${3:-$(nproc)}"

missing=()
for tool in dpkg-buildpackage:dpkg-dev dh:debhelper fakeroot:fakeroot git:git; do
    command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "debian-packages: missing ${missing[*]}; ./build.sh deb installs them from Debian's packages" \
         "(apt-get install ${missing[*]})" >&2
    exit 77
fi

version="$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)"
rm -rf "$out"
tree="$out/src/vex-${version%-*}"
mkdir -p "$tree"
# What the checkout holds, as git sees it (tracked and new files, not the
# ignored build directories); only read, so a checkout of another user's is
# listed too.
git -c safe.directory="$source" -C "$source" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
        [ -e "$source/$file" ] || [ -L "$source/$file" ] && printf '%s\0' "$file"
    done | tar -C "$source" --null -T - -c | tar -x -C "$tree"

# dpkg-buildpackage names what is missing of Build-Depends itself.
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) >"$out/build.log" 2>&1; then
    tail -n 40 "$out/build.log" >&2
    echo "debian-packages: dpkg-buildpackage failed; the whole log is $out/build.log" >&2
    exit 1
fi
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
ls "$out"/*.deb
