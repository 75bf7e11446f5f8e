#!/usr/bin/env bash
# Compares the export table of a built library with the names its header
# marks for export, exactly: no name missing, none added, none decorated.
# Names given with --same must resolve to one address.
#
#   cmake/check-exports.sh LIBRARY HEADER MARK [--same NAME NAME]...
#
# MARK is the header's export macro (VEX_EXPORT, KIV_EXPORT). The table is
# read with nm on an ELF library and with objdump -p on a Windows DLL
# ($OBJDUMP, default i686-w64-mingw32-objdump).
set -euo pipefail
library="${1:?usage: $0 LIBRARY HEADER MARK [--same NAME NAME]...}"
header="${2:?}"
mark="${3:?}"
shift 3

# name address, one a line
exports() {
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

table="$(exports | sort)"
[ -n "$table" ] || { echo "no export table read from $library" >&2; exit 1; }
got="$(cut -d' ' -f1 <<<"$table")"
want="$(tr '\n' ' ' < "$header" | grep -o "$mark[^;(]*(" | sed 's/[[:space:]]*($//; s/.*[^A-Za-z0-9_]//' | sort -u)"
status=0
if [ "$got" != "$want" ]; then
    echo "$library exports other names than $header marks with $mark:"
    diff <(echo "$want") <(echo "$got") | sed -n 's/^< /  missing: /p; s/^> /  added:   /p'
    status=1
fi
while [ $# -gt 0 ]; do
    [ "$1" = "--same" ] && [ $# -ge 3 ] || { echo "bad argument: $1" >&2; exit 2; }
    a="$(awk -v n="$2" '$1 == n { print $2 }' <<<"$table")"
    b="$(awk -v n="$3" '$1 == n { print $2 }' <<<"$table")"
    if [ -z "$a" ] || [ "$a" != "$b" ]; then
        echo "$2 ($a) and $3 ($b) are not one address in $library"
        status=1
    fi
    shift 3
done
[ $status -ne 0 ] || echo "$library: $(wc -l <<<"$got") names, as $header marks them"
exit $status
