#!/usr/bin/env bash
# One entry for every job on a fresh Debian 12 machine:
#   ./build.sh demo       install what is missing, build, run the demo
#   ./build.sh test       install what is missing, build, run every test
#   ./build.sh bench      build in Release and run the benchmarks (bench/README.md)
#   ./build.sh setup      only install what is missing, configure and build
# BUILD_DIR (default ./build), BENCH_BUILD_DIR (default ./build-bench) and
# JOBS (default: all cores) may be set.
set -euo pipefail

top="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${BUILD_DIR:-$top/build}"
jobs="${JOBS:-$(nproc)}"

# The build's tools and libraries, and what the tests run besides the built
# programs (nm, from binutils, lists the library's exports).
packages=(cmake ninja-build g++ pkg-config libtinyxml-dev libsqlite3-dev libacl1-dev
          libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev
          binutils)

install_missing() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Run as root (or install sudo) to install: ${missing[*]}" >&2; exit 1; }
        sudo=sudo
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

configure_and_build() {
    cmake -G Ninja -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j "$jobs"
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
        ctest --test-dir "$build" --output-on-failure -j "$jobs"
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
    *)
        echo "usage: $0 [setup|demo|test|bench]" >&2
        exit 2
        ;;
esac
