#!/usr/bin/env bash
# Set-up, build and run or test Orvane on a Debian 12 machine (ORVANE_JOBS parallel jobs, default
# every core).
#   scripts/bootstrap.sh run     install what is missing, build a release, run the demo ROM and
#                                write its picture to build/release/orvane-demo.png (with
#                                arguments: run the headless tool with them instead)
#   scripts/bootstrap.sh test    install what is missing, build a release, run every test
#   scripts/bootstrap.sh deps [extra packages...]   only install
set -euo pipefail
cd "$(dirname "$0")/.."

# Packages the native build and its tests need (68000 fixtures, JSON vectors, the PNG checks,
# the MPEG encoders and decoder the MPEG tests compare with).
packages=(g++ cmake ninja-build zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev binutils-m68k-linux-gnu gcc-m68k-linux-gnu pngcheck python3
          ffmpeg twolame)

install_packages() {
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo="sudo"
        $sudo apt-get update
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
    fi
}

jobs=${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}
build() {
    cmake --preset "$1" >/dev/null
    cmake --build --preset "$1" -j "$jobs"
}

case "${1:-}" in
    deps)
        shift
        install_packages "${packages[@]}" "$@"
        ;;
    run)
        shift
        install_packages "${packages[@]}"
        build release
        if [ $# -eq 0 ]; then
            # The demo ROM for 50 fields (one second of PAL video), its last frame as a PNG.
            build/release/tools/orvane-run --system demo.bld --dir build/release/demo \
                --frames 50 --snapshot build/release/orvane-demo.png
            echo "Wrote build/release/orvane-demo.png"
        else
            build/release/tools/orvane-run "$@"
        fi
        ;;
    test)
        install_packages "${packages[@]}"
        build release
        ctest --preset release -j "$jobs"
        ;;
    *)
        echo "usage: $0 run [orvane-run options] | test | deps [packages]" >&2
        exit 2
        ;;
esac
