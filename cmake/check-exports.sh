#!/usr/bin/env bash
# Compares what a library exports with its list of entry points (the rows
# MARK(name, ...) of LIST), exactly: no name missing, none added, none
# decorated. Each of the given export tables is compared: the built
# library's (--library), the ELF version script (--map, its global names)
# and the Windows module definition file (--def, its EXPORTS). Names given
# with --same must resolve to one address in the built library.
#
#   cmake/check-exports.sh LIST MARK [--library FILE] [--map FILE] [--def FILE]
#                          [--same NAME NAME]...
#
# MARK is the list's row macro (VEX_ENTRY_POINT, KIV_ENTRY_POINT). The
# library's table is read with nm on an ELF library and with objdump -p on a
# Windows DLL ($OBJDUMP, default i686-w64-mingw32-objdump).
set -euo pipefail
usage="usage: $0 LIST MARK [--library FILE] [--map FILE] [--def FILE] [--same NAME NAME]..."
list="${1:?$usage}"
mark="${2:?$usage}"
shift 2
library="" map="" def="" same=()
while [ $# -gt 0 ]; do
    case "$1" in
        --library) library="${2:?$usage}"; shift 2 ;;
        --map) map="${2:?$usage}"; shift 2 ;;
        --def) def="${2:?$usage}"; shift 2 ;;
        --same) [ $# -ge 3 ] || { echo "$usage" >&2; exit 2; }; same+=("$2 $3"); shift 3 ;;
        *) echo "bad argument: $1" >&2; exit 2 ;;
    esac
done

# name address, one a line
library_exports() {
    case "$library" in
        *.dll)
            # The export address table lists each ordinal's address; the name
            # table gives each name its ordinal.
            "${OBJDUMP:-i686-w64-mingw32-objdump}" -p "$library" | awk '
                /^Export Address Table -- Ordinal Base/ { table = "address"; next }
                /^\[Ordinal\/Name Pointer\] Table/ { table = "names"; next }
                /^$/ { table = "" }
                table == "address" && /Export RVA/ { gsub(/[][]/, " "); address[$1] = $4 }
                table == "names" && /^\t\[/ { gsub(/[][]/, " "); print $2, address[$1] }
            '
            ;;
        *)
            nm -D --defined-only "$library" | awk '{ print $3, $1 }'
            ;;
    esac
}

# The global names of a version script, one a line.
map_exports() {
    awk '/global:/ { on = 1; next } /local:/ { on = 0 } on { gsub(/[;[:space:]]/, ""); if ($0 != "") print }' "$map"
}

# The exported names of a module definition file (an alias's own name, not
# its target), one a line.
def_exports() {
    awk '/^[[:space:]]*;/ { next } /^EXPORTS/ { on = 1; next } on && NF { print $1 }' "$def"
}

want="$(sed -n "s/^$mark(\([A-Za-z_][A-Za-z0-9_]*\),.*/\1/p" "$list" | sort)"
[ -n "$want" ] || { echo "no $mark rows in $list" >&2; exit 2; }
[ "$(uniq -d <<<"$want")" = "" ] || { echo "$list lists a name twice: $(uniq -d <<<"$want")"; exit 1; }
status=0
compare() {
    local what="$1" got="$2"
    if [ "$got" != "$want" ]; then
        echo "$what exports other names than $list lists:"
        diff <(echo "$want") <(echo "$got") | sed -n 's/^< /  missing: /p; s/^> /  added:   /p'
        status=1
    else
        echo "$what: $(wc -l <<<"$got") names, as $list lists them"
    fi
}
if [ -n "$library" ]; then
    table="$(library_exports | sort)"
    [ -n "$table" ] || { echo "no export table read from $library" >&2; exit 1; }
    compare "$library" "$(cut -d' ' -f1 <<<"$table")"
    for pair in "${same[@]+"${same[@]}"}"; do
        read -r first second <<<"$pair"
        a="$(awk -v n="$first" '$1 == n { print $2 }' <<<"$table")"
        b="$(awk -v n="$second" '$1 == n { print $2 }' <<<"$table")"
        if [ -z "$a" ] || [ "$a" != "$b" ]; then
            echo "$first ($a) and $second ($b) are not one address in $library"
            status=1
        fi
    done
fi
[ -z "$map" ] || compare "$map" "$(map_exports | sort)"
[ -z "$def" ] || compare "$def" "$(def_exports | sort)"
exit $status
