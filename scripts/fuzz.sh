#!/usr/bin/env bash
# Runs the fuzz targets of the fuzz build (build/fuzz), several at a time:
#   scripts/fuzz.sh [-t SECONDS | -b SECONDS] [TARGET...]
# -t: each target runs that long (default 30); -b: the whole run takes about that long, shared
# out among the targets. Each target works on its corpus build/fuzz/corpus/<target>, which
# starts from its seeds and keeps what it finds; a crash, leak, time-out or out-of-memory fails
# the run and leaves the input in build/fuzz/artifacts/<target>/, logs in build/fuzz/logs/.
# ORVANE_JOBS targets run at a time (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz
[ -f "$build/fuzz/targets.txt" ] || { echo "$0: build the fuzz preset first" >&2; exit 2; }
jobs=${ORVANE_JOBS:-$(nproc 2>/dev/null || echo 4)}
seconds=30
budget=
while getopts "t:b:" option; do
    case $option in
        t) seconds=$OPTARG ;;
        b) budget=$OPTARG ;;
        *) echo "usage: $0 [-t SECONDS | -b SECONDS] [TARGET...]" >&2; exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -gt 0 ]; then targets=("$@"); else mapfile -t targets <"$build/fuzz/targets.txt"; fi
count=${#targets[@]}
if [ -n "$budget" ]; then
    waves=$(( (count + jobs - 1) / jobs ))
    seconds=$(( budget / waves ))
    [ "$seconds" -ge 5 ] || seconds=5
fi

run_one() {
    local target=$1 corpus="$build/corpus/$1" artifacts="$build/artifacts/$1"
    mkdir -p "$corpus" "$artifacts" "$build/logs"
    local log="$build/logs/$target.log"
    if ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" "$corpus" "$build/fuzz/seeds/$target" \
        -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" >"$log" 2>&1; then
        echo "$target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" | cut -d' ' -f2) runs, no failure"
    else
        echo "$target: FAILED (log $log)"
        grep -E "^==[0-9]+==ERROR|^SUMMARY|Test unit written|ERROR: libFuzzer" "$log" | head -5
        return 1
    fi
}

echo "fuzzing ${count} targets for ${seconds} s each, ${jobs} at a time"
failed=0
running=0
for target in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_one "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done
exit "$failed"
