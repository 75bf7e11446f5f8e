#!/usr/bin/env bash
# The public headers as every consumer's compiler takes them: C from C89 on
# with -pedantic and -Wstrict-prototypes, C2x, and C++, all warnings as
# errors. Each form builds tests/headers/status_names.c against the built
# library in LIB_DIR and runs it (the status names it checks); with no
# LIB_DIR (a cross build) each form is compiled only. The service library's
# interface (kiv/kivservices_api.h, not installed, C99 and later: it has
# line comments and <stdint.h>) is compiled in every form from C99 on.
#   headers_test.sh SOURCE_DIR WORK_DIR C_COMPILER CXX_COMPILER [LIB_DIR]
set -euo pipefail
source="$1" work="$2" cc="$3" cxx="$4" lib="${5:-}"
rm -rf "$work"
mkdir -p "$work"
program="$source/tests/headers/status_names.c"
warnings=(-pedantic -Wall -Wextra -Werror)
forms=(
    "c89|$cc -x c -std=c89 -Wstrict-prototypes -Wold-style-definition"
    "c99|$cc -x c -std=c99 -Wstrict-prototypes"
    "c11|$cc -x c -std=c11 -Wstrict-prototypes"
    "c17|$cc -x c -std=c17 -Wstrict-prototypes"
    "c2x|$cc -x c -std=c2x -Wstrict-prototypes"
    "c++98|$cxx -x c++ -std=c++98"
    "c++17|$cxx -x c++ -std=c++17"
    "c++20|$cxx -x c++ -std=c++20"
)
failed=0
for form in "${forms[@]}"; do
    name="${form%%|*}"
    # shellcheck disable=SC2206
    command=(${form#*|})
    if [ -n "$lib" ]; then
        output=(-o "$work/$name" -L"$lib" -lvex -Wl,-rpath,"$lib")
    else
        output=(-c -o "$work/$name.o")
    fi
    if ! "${command[@]}" "${warnings[@]}" -I"$source/include" "$program" "${output[@]}" >"$work/$name.log" 2>&1; then
        echo "headers_test: $name: the headers do not compile:" >&2
        cat "$work/$name.log" >&2
        failed=1
        continue
    fi
    if [ -n "$lib" ] && ! "$work/$name" >"$work/$name.out" 2>&1; then
        echo "headers_test: $name: wrong status names:" >&2
        cat "$work/$name.out" >&2
        failed=1
    fi
done
kiv_forms=0
for form in "${forms[@]}"; do
    name="${form%%|*}"
    [ "$name" = c89 ] && continue
    # shellcheck disable=SC2206
    command=(${form#*|})
    if ! "${command[@]}" "${warnings[@]}" -I"$source/include" -fsyntax-only \
        "$source/include/kiv/kivservices_api.h" >"$work/kiv-$name.log" 2>&1; then
        echo "headers_test: $name: kiv/kivservices_api.h does not compile:" >&2
        cat "$work/kiv-$name.log" >&2
        failed=1
    fi
    kiv_forms=$((kiv_forms + 1))
done
[ "$failed" -eq 0 ] && echo "vex/vex.h and vex/status.h: ${#forms[@]} forms compile and name every status;" \
    "kiv/kivservices_api.h: $kiv_forms forms compile"
exit "$failed"
