#!/usr/bin/env bash
# The Windows SDK zip as a Windows developer gets it: cpack -G ZIP of the
# cross build, unpacked; its files exactly, the programs stripped, the DLL's
# exports, both import libraries; then a C program built against it once
# with find_package(vex) and once by hand with vex.lib, and run under Wine.
#   windows_sdk_test.sh BUILD_DIR SOURCE_DIR WORK_DIR TOOLCHAIN C_COMPILER OBJDUMP NM EMULATOR...
set -euo pipefail
build="$1" source="$2" work="$3" toolchain="$4" cc="$5" objdump="$6" nm="$7"
shift 7
emulator=("$@")
rm -rf "$work"
mkdir -p "$work"
fail() { echo "windows_sdk_test: $*" >&2; exit 1; }

(cd "$build" && cpack -G ZIP -B "$work/package" >"$work/cpack.log" 2>&1) || fail "cpack failed: $(cat "$work/cpack.log")"
zip="$(echo "$work"/package/vex-*-win*.zip)"
[ -f "$zip" ] || fail "no vex-<version>-win32/win64 zip: $(ls "$work/package")"
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip") || fail "cannot unpack $zip"
name="$(basename "$zip" .zip)"
sdk="$work/unpacked/$name"
[ -d "$sdk" ] || fail "the zip holds no folder $name: $(ls "$work/unpacked")"

# Every file, and nothing else: no usr/, no bash completion, no man page.
want="$(
    printf '%s\n' README.txt bin/vex.dll bin/kivservices.dll bin/vexctl.exe lib/libvex.dll.a lib/vex.lib \
        lib/cmake/vex/vexConfig.cmake lib/cmake/vex/vexConfigVersion.cmake lib/cmake/vex/vexTargets.cmake \
        lib/cmake/vex/vexTargets-relwithdebinfo.cmake
    (cd "$source/include" && ls vex/*.h | sed 's|^|include/|')
)"
got="$(cd "$sdk" && find . -type f | sed 's|^\./||')"
if [ "$(sort <<<"$want")" != "$(sort <<<"$got")" ]; then
    diff <(sort <<<"$want") <(sort <<<"$got") | sed -n 's/^< /  missing: /p; s/^> /  extra:   /p' >&2
    fail "the zip's files are not the SDK's"
fi

for program in bin/vex.dll bin/kivservices.dll bin/vexctl.exe; do
    if "$objdump" -h "$sdk/$program" | grep -q '\.debug_'; then fail "$program is not stripped"; fi
done
OBJDUMP="$objdump" "$source/cmake/check-exports.sh" "$source/include/vex/entry_points.h" VEX_ENTRY_POINT \
    --library "$sdk/bin/vex.dll" --same vex_load_from_config_file vex_sa_get_licensable_entity || fail "the zip's vex.dll exports other names"

# vex.lib names each entry point as the Microsoft linker looks for it: with
# the leading underscore of cdecl on 32 bits, without it on 64.
underscore=""
"$objdump" -f "$sdk/bin/vex.dll" | grep -q 'file format pei-i386' && underscore=_
imports="$("$nm" "$sdk/lib/vex.lib" | awk '$2 == "I" { print $3 }')"
for entry in $(sed -n 's/^VEX_ENTRY_POINT(\([A-Za-z_][A-Za-z0-9_]*\),.*/\1/p' "$source/include/vex/entry_points.h"); do
    grep -qx "__imp_$underscore$entry" <<<"$imports" || fail "vex.lib has no __imp_$underscore$entry"
done

# The consumer finds the package in the unpacked folder. The cross toolchain
# searches packages below its roots only, so the folder is given as vex_DIR.
cmake -G Ninja -S "$source/tests/install/consumer" -B "$work/cmake-consumer" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -Dvex_DIR="$sdk/lib/cmake/vex" -DCMAKE_BUILD_TYPE=Release >"$work/cmake-consumer.log" 2>&1 \
    || fail "find_package consumer did not configure: $(cat "$work/cmake-consumer.log")"
cmake --build "$work/cmake-consumer" >>"$work/cmake-consumer.log" 2>&1 \
    || fail "find_package consumer did not build: $(cat "$work/cmake-consumer.log")"
"$cc" -o "$work/lib-app.exe" "$source/tests/consumer/main.c" -I"$sdk/include" "$sdk/lib/vex.lib" \
    || fail "the consumer did not link with vex.lib"

# Run with only the SDK's bin folder on the path, in a scratch environment
# set inside Wine (which gives a program its own TEMP): vex.dll is found on
# the path, and a product log with its lines shows that it found
# kivservices.dll beside it.
windows_path() { local path="${1//\//\\}"; echo "Z:$path"; }
mkdir -p "$work/temp" "$work/pcd" "$work/appdata"
run_consumer() {
    local how="$1" program="$2" out
    rm -f "$work/temp/vex.log"
    out="$(WINEPATH="$(windows_path "$sdk/bin")" "${emulator[@]}" cmd /c \
        "set TEMP=$(windows_path "$work/temp")&& set TMP=$(windows_path "$work/temp")&& \
set KIV_PCD_DIR=$(windows_path "$work/pcd")&& set VEX_COMMON_APPDATA=$(windows_path "$work/appdata")&& \
$(windows_path "$program")" </dev/null | tr -d '\r')" || fail "$how: the consumer failed"
    [ "$out" = 2.0.1 ] || fail "$how: the consumer printed '$out'"
    grep -q "vex_getversion STARTED" "$work/temp/vex.log" 2>/dev/null \
        || fail "$how: no product log line; kivservices.dll not found beside vex.dll"
}
run_consumer find_package "$work/cmake-consumer/app.exe"
run_consumer vex.lib "$work/lib-app.exe"
echo "Windows SDK: $(basename "$zip"), files, stripped programs, exports and import libraries in order; consumer built and run"
