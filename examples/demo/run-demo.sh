#!/usr/bin/env bash
# The demo: installs both payloads of the sample product "Velora Demo Studio"
# with vexctl, shows the install path, the PCD and the tag file, then
# uninstalls them, all in a scratch directory of its own.
#   examples/demo/run-demo.sh [BUILD_DIR]     (default: ./build)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
build="${1:-$top/build}"
build="$(cd "$build" 2>/dev/null && pwd || echo "$build")"
vexctl="$build/bin/vexctl"
if [ ! -x "$vexctl" ]; then
    echo "run-demo: $vexctl not found; build first (./build.sh setup)" >&2
    exit 2
fi

# Everything the system writes goes below a scratch directory of its own:
# the product log, the tagging log, the PCD and the tag directory; the
# sample product is copied there, since an install stamps it.
# shellcheck source=env.sh
. "$here/env.sh" "$build" >/dev/null
scratch="$VEX_DEMO"
cd "$scratch"

core=DEMOSTUDIO-CORE-10
content=DEMOSTUDIO-CONTENT-10
licensing=DEMOSTUDIO-1000

step() { printf '\n== %s\n' "$*"; }
say() { printf '   %s\n' "$*"; }
run() {
    printf '$ vexctl'
    printf ' %q' "$@"
    printf '\n'
    "$vexctl" "$@"
}

step "Scratch directory $scratch"
say "TMPDIR=$TMPDIR  (product log vex.log)"
say "TEMP=$TEMP  (tagging log swtag.log)"
say "KIV_PCD_DIR=$KIV_PCD_DIR  (the PCD)"
say "VEX_COMMON_APPDATA=$VEX_COMMON_APPDATA  (tags in Velora/ISO-19770)"
run version

step "1. Check the driver payload's application.xml before shipping it"
run check product/core/KIV/application.xml
say "and what a refused file looks like:"
run check "$here/bad-application.xml" || say "(exit $? : the file would be refused)"

step "2. Install the driver payload $core (EULA accepted in en_US, two overrides)"
run install --payload "$core" --config product/core/KIV/application.xml \
    --product "Velora Demo Studio" --licensing-code "$licensing" --media-tag DEMO \
    --eula en_US --set Edition=Trial --unprotected --set "$core:FirstRun=true"

step "3. Install the second payload $content, driven by $core"
run install --payload "$content" --driver "$core" --config product/addon/KIV/application.xml \
    --product "Velora Demo Studio" --licensing-code "$licensing" --eula en_US

step "4. What is installed, where, and is it in order?"
run list
run install-path "$core"
run install-path "$content"
run verify

step "5. What the PCD holds for the product"
run pcd dump --subdomain "$core"
run pcd dump --subdomain "$licensing"
run pcd get --db cache --subdomain "$licensing" EULA_LANGUAGE

step "6. The software identification tag (only the driver payload tags the product)"
run tags
tagfile="VeloraDemoStudio-$licensing-en_US.swtag"
run tags show "$tagfile"
say "the file itself ($VEX_COMMON_APPDATA/Velora/ISO-19770/$tagfile):"
cat "$VEX_COMMON_APPDATA/Velora/ISO-19770/$tagfile"
echo

step "7. Uninstall $content, then $core"
run uninstall "$content"
run pcd dump --subdomain "$content"
run uninstall "$core"
run pcd dump --subdomain "$core"
run install-path "$core" || say "(exit $? : not installed)"
say "the tag file stays: an uninstall does not remove it; no installed payload names it now:"
run tags --stale

step "8. What the uninstalls leave: the product's licensing-code records"
run pcd dump
say "the installer's wider removal (kivconfig_remove_payload) clears them; it finds the"
say "licensing code in the payload's own records, so it runs on an installed payload:"
run install --payload "$core" --config product/core/KIV/application.xml \
    --product "Velora Demo Studio" --licensing-code "$licensing"
run remove-payload "$core"
run pcd dump
say "(an element's own subdomain, here DEMOSTUDIO-SHARED, is not part of that removal;"
say " an uninstall removes its keys one by one)"

step "9. The stale tag, purged"
run tags purge --dry-run
run tags purge
run tags

step "Done"
say "product log:  $TMPDIR/vex.log ($(wc -l <"$TMPDIR/vex.log") lines)"
say "tagging log:  $TEMP/swtag.log"
say "the scratch directory is kept; remove it with: rm -rf $scratch"
