#!/usr/bin/env bash
# Set-up, build and run or test Orvane on a Debian 12 machine (ORVANE_JOBS parallel jobs, default
# every core).
#   scripts/bootstrap.sh run     install what is missing, build a release and play the demo
#                                player in orvane-headless for three seconds of emulated time,
#                                leaving its picture, sound and movie in build/release/demo-run
#                                (with arguments: run orvane-headless with them instead, in the
#                                folder the script was started from)
#   scripts/bootstrap.sh test    install what is missing, build a release, run every test
#   scripts/bootstrap.sh deps [extra packages...]   only install
set -euo pipefail
start_dir=$PWD
cd "$(dirname "$0")/.."

# Packages the native build and its tests need (68000 fixtures, JSON vectors, the PNG checks,
# the MPEG encoders and decoder the MPEG tests compare with, the readers that check the
# captured AVI and WAVE files).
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
        headless=$PWD/build/release/tools/orvane-headless
        if [ $# -eq 0 ]; then
            # A fresh copy of the demo player (its orvane.ini makes the copy the locator's root,
            # and its NVRAM starts as built) for 150 fields, three seconds of PAL video, without
            # waiting for real time, with its disc in the drive and its serial console on
            # standard output. The first run writes the movie (pictures) and the sound; the
            # second the last picture as a PNG file (a PNG writer takes the pictures from a
            # movie, so they are two runs).
            out=$PWD/build/release/demo-run
            rm -rf "$out"
            mkdir -p "$out"
            cp -r build/release/demo/player "$out/player"
            printf '[dirs]\nroot=%s\n' "$out/player" > "$out/player/orvane.ini"
            demo=(-nowait -term uart -disc demo.cdi -start -quitafter 150)
            cd "$out/player"
            "$headless" "${demo[@]}" -writeavi "$out/demo.avi" -writewav "$out/demo.wav" \
                -writerate 10 -writescale 2
            "$headless" "${demo[@]}" -writepng "$out/demo.png" -writerate 1 >/dev/null
            for f in demo.png demo.wav demo.avi; do
                [ -f "$out/$f" ] && echo "Wrote $out/$f"
            done
        else
            cd "$start_dir"
            "$headless" "$@"
        fi
        ;;
    test)
        install_packages "${packages[@]}"
        build release
        ctest --preset release -j "$jobs"
        ;;
    *)
        echo "usage: $0 run [orvane-headless options] | test | deps [packages]" >&2
        exit 2
        ;;
esac
