#!/usr/bin/env bash
# The benchmark driver as `./build.sh bench` configures it (the tests off):
# the tree must generate, and every library its link names must be a target
# of that tree or one the linker finds, so that the bench job builds on a
# fresh clone. Only configures: the normal build compiles the driver itself.
# Usage: bench_config_test.sh SOURCE_DIR WORK_DIR CXX
set -euo pipefail
source_dir="$1" work="$2" cxx="$3"
rm -rf "$work"
cmake -G Ninja -S "$source_dir" -B "$work" -DCMAKE_BUILD_TYPE=Release -DVEX_BUILD_TESTS=OFF -DVEX_BUILD_BENCH=ON \
    -DCMAKE_CXX_COMPILER="$cxx" >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
link="$(ninja -C "$work" -t commands bin/vex_bench | tail -n 1)"
status=0
for word in $link; do
    case "$word" in
        -l*)
            name="${word#-l}"
            # A library of the tree is named by its path, never by -l.
            found="$("$cxx" -print-file-name="lib$name.so")"
            [ "$found" != "lib$name.so" ] || found="$("$cxx" -print-file-name="lib$name.a")"
            if [ "$found" = "lib$name.a" ]; then
                echo "vex_bench links $word, which is neither a target of the tree nor a system library" >&2
                status=1
            fi
            ;;
    esac
done
exit "$status"
