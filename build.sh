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
#   ./build.sh test-win64 the same for 64-bit Windows, under 64-bit Wine
#   ./build.sh test-win64-short  of those, the end-to-end tests and the build
#                         checks (export tables, the SDK zip and its consumer)
#   ./build.sh win32-sdk  the SDK zip for 32-bit Windows developers (win64-sdk:
#                         64-bit) in $BUILD_DIR; it installs nothing
#   ./build.sh setup-win32  install what the 32-bit Windows jobs need
#                         (setup-win64: the 64-bit ones)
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

# The cross builds: what builds the dependencies from Debian's source
# packages (dpkg-dev unpacks them, tclsh makes SQLite's amalgamation), the
# sources and headers it takes from Debian's packages, and Wine; then each
# target's compiler and Wine loader.
windows_packages=(cmake ninja-build pkg-config g++ dpkg-dev tcl
                  googletest libcli11-dev nlohmann-json3-dev wine)
win32_packages=(g++-mingw-w64-i686-posix wine32:i386)
win64_packages=(g++-mingw-w64-x86-64-posix wine64)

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

# The Windows build of BITS (32 or 64): its directory below the native one,
# with the cross-built dependencies and the Wine prefix the tests run in.
windows() {
    bits="$1"
    win_build="$build/win$bits"
    case "$bits" in
        32) win_arch=i686 win_packages=("${windows_packages[@]}" "${win32_packages[@]}") ;;
        64) win_arch=x86_64 win_packages=("${windows_packages[@]}" "${win64_packages[@]}") ;;
    esac
    win_toolchain="$top/cmake/mingw-$win_arch.cmake"
}

# What the Windows job needs beyond the native one: the i386 architecture for
# Wine's 32-bit loader (32-bit build only), and deb-src entries for apt-get
# source, mirrored from the machine's own Debian entries when it has none.
setup_windows() {
    local changed=0
    if [ "$bits" = 32 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
        changed=1
    fi
    if ! has_deb_src; then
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
    install_missing "${win_packages[@]}"
}

has_deb_src() {
    grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
}

# The SDK job changes nothing on the machine: what it lacks is named, with
# the setup job that installs it from Debian's packages.
require_windows_tools() {
    local missing=() tool
    local wine_loader=/usr/lib/wine/wine
    [ "$bits" = 64 ] && wine_loader=/usr/lib/wine/wine64
    for tool in "$win_arch-w64-mingw32-gcc-posix:gcc-mingw-w64-${win_arch//_/-}-posix" \
                "$win_arch-w64-mingw32-g++-posix:g++-mingw-w64-${win_arch//_/-}-posix" \
                "$win_arch-w64-mingw32-dlltool:binutils-mingw-w64-${win_arch//_/-}" \
                "cmake:cmake" "ninja:ninja-build" "pkg-config:pkg-config" \
                "dpkg-source:dpkg-dev" "tclsh:tcl" "wine:wine"; do
        command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (package ${tool#*:})")
    done
    if command -v wine >/dev/null && [ ! -x "$wine_loader" ]; then
        missing+=("$wine_loader (package ${win_packages[-1]})")
    fi
    [ -d /usr/src/googletest ] || missing+=("/usr/src/googletest (package googletest)")
    has_deb_src || missing+=("a deb-src entry in /etc/apt (apt-get source builds the dependencies)")
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "The $bits-bit Windows build needs what this machine lacks:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    echo "As root, ./build.sh setup-win$bits installs it from Debian's packages (apt-get install" >&2
    echo "${win_packages[*]})." >&2
    exit 1
}

windows_deps() {
    JOBS="$jobs" "$top/cmake/win32-deps.sh" "$win_build/deps" "$win_arch"
}

configure_windows() {
    cmake -G Ninja -S "$top" -B "$win_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$win_toolchain" -DVEX_BUILD_BENCH=OFF >/dev/null
}

configure_and_build() {
    cmake -G Ninja -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$jobs"
}

# A fresh Wine prefix, made before the build since listing the test cases
# runs the test programs; without a display, wineboot asks nothing. One
# wineserver serves the whole run and is ended when the job ends, so that no
# lingering server holds the job's output open.
# The prefix is of the build's own width: a 32-bit one stays so when the
# 64-bit loader is installed too.
start_wine() {
    export WINEPREFIX="$win_build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH="win$bits"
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
    test-win32|test-win64|test-win64-short)
        windows "${job:8:2}"
        setup_windows
        windows_deps
        start_wine
        configure_windows
        cmake --build "$win_build" -j "$jobs"
        tests=()
        [ "$job" = test-win64-short ] && tests=(-L '^(e2e|build)$')
        ctest --test-dir "$win_build" --output-on-failure -j "$jobs" -LE long "${tests[@]}"
        ;;
    setup-win32|setup-win64)
        windows "${job:9:2}"
        setup_windows
        ;;
    win32-sdk|win64-sdk)
        # The zip of the libraries, vexctl, the headers and the CMake
        # package; the test programs are not built.
        windows "${job:3:2}"
        require_windows_tools
        windows_deps
        configure_windows
        cmake --build "$win_build" -j "$jobs" --target vex kivservices vexctl vex_msvc_import_library
        (cd "$win_build" && cpack -G ZIP -B "$build" >/dev/null)
        echo "$build/vex-$(sed -n 's/^project(vex VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")-win$bits.zip"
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
        echo "usage: $0 [setup|demo|test|test-sanitize|bench|test-win32|test-win64|test-win64-short|setup-win32|setup-win64|win32-sdk|win64-sdk|fuzz [seconds]|fuzz-short|check-format|deb]" >&2
        exit 2
        ;;
esac
