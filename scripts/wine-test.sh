#!/usr/bin/env bash
# Runs the tests of the mingw build (build/mingw) under Wine in a virtual X server, the way CI
# does:   scripts/wine-test.sh [ctest options...]
# The Wine prefix lives in the build folder (made on the first run, about 10 s); a wineserver
# kept alive for the whole run spares every test its start-up and the race of a server that is
# shutting down while the next test starts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/mingw
[ -d "$build" ] || { echo "$0: build the mingw preset first" >&2; exit 2; }

export WINEPREFIX="$PWD/$build/wineprefix" WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winealsa.drv=d"

# A display of its own: Xvfb picks a free number and reports it.
display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    kill "$xvfb_pid" 2>/dev/null || true
    rm -f "$display_file"
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "$0: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    setarch -R wine wineboot -i >/dev/null 2>&1
    # A virtual desktop: without a window manager, closing a window would wait 2 s.
    reg=$(mktemp --suffix=.reg)
    printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\n"Desktop"="Default"\n\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\n"Default"="1024x768"\n' >"$reg"
    setarch -R wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1 || true
    rm -f "$reg"
fi
# The server the set-up started ends on its own; then one starts that stays for the whole run.
wineserver -w
wineserver -p
setarch -R wine cmd /c exit </dev/null >/dev/null 2>&1
ctest --preset mingw "$@"
