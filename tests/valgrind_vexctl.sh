#!/usr/bin/env bash
# memcheck over a whole install, path query and uninstall of the demo product
# through vexctl: every run must end without a memory error and without a
# definitely or indirectly lost block, and every status must be 0.
#   tests/valgrind_vexctl.sh BUILD_DIR WORK_DIR
# Exits 77 (skipped) when valgrind is not installed.
set -euo pipefail

if ! command -v valgrind >/dev/null; then
    echo "valgrind is not installed: the memcheck test is skipped (apt-get install valgrind)"
    exit 77
fi
build="$1" work="$2"
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

rm -rf "$work"
mkdir -p "$work"
export TMPDIR="$work/tmp" TEMP="$work/temp" KIV_PCD_DIR="$work/pcd" VEX_COMMON_APPDATA="$work/appdata"
unset TMP
mkdir -p "$TMPDIR" "$TEMP" "$VEX_COMMON_APPDATA"
# The service library refuses a store folder its group or others may write
# to: 0755 whatever the umask (a umask of 002 would leave it group-writable).
mkdir -p -m 0755 "$KIV_PCD_DIR"
# An install stamps the payload code into application.xml: work on a copy.
cp -R "$top/examples/demo/product" "$work/product"
cd "$work"

core=DEMOSTUDIO-CORE-10
content=DEMOSTUDIO-CONTENT-10
licensing=DEMOSTUDIO-1000
run=0
memcheck() {
    run=$((run + 1))
    local log="$work/memcheck.$run.log"
    echo "== vexctl $*"
    if ! valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect \
            --errors-for-leak-kinds=definite,indirect --track-origins=yes --error-exitcode=99 \
            --log-file="$log" "$build/bin/vexctl" "$@"; then
        echo "memcheck or vexctl failed on: vexctl $*" >&2
        cat "$log" >&2
        exit 1
    fi
}

memcheck check product/core/KIV/application.xml
memcheck install --payload "$core" --config product/core/KIV/application.xml \
    --product "Velora Demo Studio" --licensing-code "$licensing" --media-tag DEMO \
    --eula en_US --set Edition=Trial --unprotected --set "$core:FirstRun=true"
memcheck install --payload "$content" --driver "$core" --config product/addon/KIV/application.xml \
    --product "Velora Demo Studio" --licensing-code "$licensing" --eula en_US
memcheck install-path "$core"
memcheck install-path "$content"
memcheck uninstall "$content"
memcheck uninstall "$core"
# The wider removal runs on an installed payload.
memcheck install --payload "$core" --config product/core/KIV/application.xml \
    --product "Velora Demo Studio" --licensing-code "$licensing"
memcheck remove-payload "$core"
[ -s "$VEX_COMMON_APPDATA/Velora/ISO-19770/VeloraDemoStudio-$licensing-en_US.swtag" ] ||
    { echo "the install wrote no tag file" >&2; exit 1; }
echo "memcheck: $run runs, no error and no lost block"
