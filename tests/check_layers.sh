#!/usr/bin/env bash
# No include from a folder of src/ into one above it. The order is the one
# src/CMakeLists.txt builds the folders in; a file may include its own
# folder, the folders before it, the headers of include/ (vex/, and kiv/,
# the service library's interface) and, in tests, the shared test toolkit.
set -euo pipefail
top="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

order=$(sed -n 's/^foreach(dir \(.*\))$/\1/p' "$top/src/CMakeLists.txt")
[ -n "$order" ] || { echo "no folder order found in src/CMakeLists.txt" >&2; exit 2; }

declare -A rank
i=0
for dir in $order; do
    rank[$dir]=$i
    i=$((i + 1))
done

failed=0
for dir in $order; do
    for file in "$top/src/$dir"/*.h "$top/src/$dir"/*.cpp; do
        [ -e "$file" ] || continue
        while IFS= read -r target; do
            folder=${target%%/*}
            case "$folder" in
                vex | kiv) continue ;;
                support) case "$file" in *_test.cpp|*_test_util.h|*_test_util.cpp|*_fixture.h|*_fixture.cpp) continue ;; esac ;;
            esac
            if [ -z "${rank[$folder]+set}" ]; then
                echo "${file#"$top"/}: includes \"$target\", outside the layers" >&2
                failed=1
            elif [ "${rank[$folder]}" -gt "${rank[$dir]}" ]; then
                echo "${file#"$top"/}: includes \"$target\" from $folder, a layer above $dir" >&2
                failed=1
            fi
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\/[^"]*\)".*/\1/p' "$file")
    done
done
exit $failed
