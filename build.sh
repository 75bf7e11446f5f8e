#!/usr/bin/env bash
# One entry for every job on a fresh Debian 12 machine:
#   ./build.sh demo       install what is missing, build, run the demo
#   ./build.sh test       install what is missing, build, run every test (the
#                         long forms aside: ctest -L long runs them)
#   ./build.sh test-sanitize  the same tests built with AddressSanitizer,
#                         LeakSanitizer and UndefinedBehaviorSanitizer
#   ./build.sh bench      build in Release and run the benchmarks (bench/README.md)
#   ./build.sh setup      only install what is missing, configure and build
#   ./build.sh test-win32 the same programs for 32-bit Windows, cross-built
#                         with mingw-w64, every test run under Wine
#   ./build.sh fuzz [S]   clang build of the fuzz targets; each fuzzes S seconds (default 600)
#   ./build.sh fuzz-short the same, 60 seconds of fuzzing split over the targets
#   ./build.sh check-format  every C and C++ file as clang-format (.clang-format) lays it out
#   ./build.sh deb        the Debian packages (dpkg-buildpackage) in $BUILD_DIR/debian-packages
# BUILD_DIR (default ./build), BENCH_BUILD_DIR (default ./build-bench),
# SANITIZE_BUILD_DIR (default ./build-sanitize), FUZZ_BUILD_DIR (default
# ./build-fuzz) and JOBS (default: all cores) may be set.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="${JOBS:-$(nproc)}"

# The build's tools and libraries, and what the tests run besides the built
# programs (nm, from binutils, lists the library's exports; strace counts an
# install's syncs and kills it at each one; help2man makes vexctl's man page;
# valgrind runs memcheck over vexctl; dpkg-dev, debhelper and fakeroot build
# the Debian packages, lintian checks them).
packages=(cmake ninja-build g++ pkg-config libtinyxml-dev libsqlite3-dev libacl1-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
          binutils strace help2man valgrind dpkg-dev debhelper fakeroot lintian)
# The fuzz jobs also need clang and its libFuzzer runtime.
fuzz_packages=(clang libclang-rt-14-dev)

# The cross build: the compiler, what builds the dependencies from Debian's
# source packages (dpkg-dev unpacks them, tclsh makes SQLite's amalgamation),
# the sources and headers it takes from Debian's packages, and Wine.
win32_packages=(cmake ninja-build pkg-config g++ g++-mingw-w64-i686-posix dpkg-dev tcl
                googletest libcli11-dev nlohmann-json3-dev wine wine32:i386)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "Run as root (or install sudo) to run: $*" >&2
        exit 1
    fi
}

# The native build's packages, or those given.
install_missing() {
    local wanted=("$@") missing=()
    [ $# -gt 0 ] || wanted=("${packages[@]}")
    for p in "${wanted[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What the Windows job needs beyond the native one: the i386 architecture for
# Wine's 32-bit loader, and deb-src entries for apt-get source, mirrored from
# the machine's own Debian entries when it has none.
setup_win32() {
    local changed=0
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
        changed=1
    fi
    if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        local list=/etc/apt/sources.list.d/debian.sources
        if [ -f "$list" ]; then
            sed 's/^Types: deb$/Types: deb-src/' "$list" | as_root tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
        elif grep -qs '^deb ' /etc/apt/sources.list; then
            sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | as_root tee /etc/apt/sources.list.d/debian-src.list >/dev/null
        else
            echo "No Debian entry in /etc/apt to mirror as deb-src" >&2
            exit 1
        fi
        changed=1
    fi
    [ "$changed" -eq 0 ] || as_root apt-get update -qq
    install_missing "${win32_packages[@]}"
}

configure_and_build() {
    cmake -G Ninja -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$jobs"
}

# The Windows build: its own build directory below the native one, with the
# cross-built dependencies and the Wine prefix the tests run in.
win32_build="$build/win32"

# A fresh Wine prefix, made before the build since listing the test cases
# runs the test programs; without a display, wineboot asks nothing. One
# wineserver serves the whole run and is ended when the job ends, so that no
# lingering server holds the job's output open.
start_wine() {
    export WINEPREFIX="$win32_build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
    env -u DISPLAY wineboot -i >/dev/null 2>&1
    wineserver -w
    trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
    wineserver -p </dev/null >/dev/null 2>&1
    # The first program of a session starts Wine's services, which inherit
    # its streams: started here, they hold no pipe of a test's listing.
    wine cmd /c exit </dev/null >/dev/null 2>&1
}

# The fuzz targets in a clang build of their own (FUZZ_BUILD_DIR, default
# ./build-fuzz): every kept input once, then the fuzz runs of the label given.
fuzz() {
    local label="$1" seconds="${2:-}"
    local fuzz_build="${FUZZ_BUILD_DIR:-$top/build-fuzz}"
    local settings=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang
                    -DCMAKE_CXX_COMPILER=clang++ -DVEX_BUILD_FUZZ=ON)
    [ -n "$seconds" ] && settings+=(-DVEX_FUZZ_SECONDS="$seconds")
    install_missing "${packages[@]}" "${fuzz_packages[@]}"
    cmake -G Ninja -S "$top" -B "$fuzz_build" "${settings[@]}" >/dev/null
    cmake --build "$fuzz_build" -j "$jobs" --target fuzz_targets
    ctest --test-dir "$fuzz_build" --output-on-failure -j "$jobs" -L "^fuzz\$|^$label\$"
}

job="${1:-demo}"
case "$job" in
    setup)
        install_missing
        configure_and_build
        ;;
    demo)
        install_missing
        configure_and_build
        exec "$top/examples/demo/run-demo.sh" "$build"
        ;;
    test)
        install_missing
        configure_and_build
        ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE long
        ;;
    test-sanitize)
        # A build directory of its own; the benchmarks are left out.
        install_missing
        sanitize_build="${SANITIZE_BUILD_DIR:-$top/build-sanitize}"
        cmake -G Ninja -S "$top" -B "$sanitize_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DVEX_SANITIZE=ON -DVEX_BUILD_BENCH=OFF >/dev/null
        cmake --build "$sanitize_build" -j "$jobs"
        UBSAN_OPTIONS=print_stacktrace=1 ctest --test-dir "$sanitize_build" --output-on-failure -j "$jobs" -LE long
        ;;
    bench)
        # Release, in a build directory of its own, so that the test build
        # keeps its settings. Arguments after "bench" go to the driver
        # (--full, --only WORD, ...; see bench/README.md).
        install_missing
        bench_build="${BENCH_BUILD_DIR:-$top/build-bench}"
        cmake -G Ninja -S "$top" -B "$bench_build" -DCMAKE_BUILD_TYPE=Release -DVEX_BUILD_TESTS=OFF >/dev/null
        cmake --build "$bench_build" -j "$jobs" --target vex_bench >&2
        shift
        exec "$bench_build/bin/vex_bench" "$@"
        ;;
    test-win32)
        setup_win32
        JOBS="$jobs" "$top/cmake/win32-deps.sh" "$win32_build/deps"
        start_wine
        cmake -G Ninja -S "$top" -B "$win32_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" -DVEX_BUILD_BENCH=OFF >/dev/null
        cmake --build "$win32_build" -j "$jobs"
        ctest --test-dir "$win32_build" --output-on-failure -j "$jobs"
        ;;
    fuzz)
        fuzz fuzz-long "${2:-600}"
        ;;
    fuzz-short)
        fuzz fuzz-short
        ;;
    deb)
        # Built from a copy of the tree, which stays as it is.
        install_missing
        "$top/cmake/debian-packages.sh" "$top" "$build/debian-packages" "$jobs"
        ;;
    check-format)
        # Debian's clang-format over every tracked C and C++ file; any file
        # that it would change fails the job and is named.
        install_missing clang-format
        cd "$top"
        git ls-files -z '*.c' '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
        ;;
    *)
        echo "usage: $0 [setup|demo|test|test-sanitize|bench|test-win32|fuzz [seconds]|fuzz-short|check-format|deb]" >&2
        exit 2
        ;;
esac
