#!/usr/bin/env bash
# Set-up, build and run or test Orvane on a Debian 12 machine (ORVANE_JOBS parallel jobs, default
# every core).
#   scripts/bootstrap.sh run     install what is missing, build a release, run the headless tool
#   scripts/bootstrap.sh test    install what is missing, build a release, run every test
#   scripts/bootstrap.sh deps [extra packages...]   only install
set -euo pipefail
cd "$(dirname "$0")/.."

# Packages the native build and its tests need (68000 fixtures, JSON vectors).
packages=(g++ cmake ninja-build zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev binutils-m68k-linux-gnu gcc-m68k-linux-gnu)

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
        if [ $# -eq 0 ]; then set -- --help; fi
        build/release/tools/orvane-run "$@"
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
