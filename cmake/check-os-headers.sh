#!/usr/bin/env bash
# Fails when code outside the platform layer includes an operating-system
# header: in include/, src/, kivservices/ and tools/, only src/platform/, the two
# access-rights files of src/swtag/ (with their headers and tests) and the
# POSIX-only test files may. A header counts as the operating system's
# unless it is the C or C++ standard library's or a chosen dependency's.
#
#   cmake/check-os-headers.sh SOURCE_DIR [POSIX_TEST_LIST]
#
# POSIX_TEST_LIST holds the absolute paths of the POSIX-only test files, one
# a line (the build writes it from the tests' POSIX_SOURCES).
set -euo pipefail
root="$(cd "${1:?usage: $0 SOURCE_DIR [POSIX_TEST_LIST]}" && pwd)"
list="${2:-}"

standard_c='assert|complex|ctype|errno|fenv|float|inttypes|iso646|limits|locale|math|setjmp|stdalign|stdarg|stdbool|stddef|stdint|stdio|stdlib|string|tgmath|time|uchar|wchar|wctype'
dependencies='gtest/.*|gmock/.*|benchmark/.*|CLI/.*|nlohmann/.*|tinyxml\.h|sqlite3\.h'
# <name> without an extension is the C++ library's; C's are named.
allowed="^([a-z_]+|(${standard_c})\.h|${dependencies})\$"

exempt() {
    case "$1" in
        src/platform/*|src/swtag/access_rights_posix*|src/swtag/access_rights_win32*) return 0 ;;
    esac
    [ -n "$list" ] && grep -qxF "$root/$1" "$list"
}

cd "$root"
status=0
while IFS= read -r file; do
    exempt "$file" && continue
    while IFS=: read -r line header; do
        if ! [[ "$header" =~ $allowed ]]; then
            echo "$file:$line: <$header> is an operating-system header; use src/platform/platform.h"
            status=1
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" | sed 's/^\([0-9]*\):[^<]*<\([^>]*\)>.*/\1:\2/')
done < <(find include src kivservices tools -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
exit $status
