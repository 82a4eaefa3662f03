#!/bin/bash
# How soon Ctrl-C stops a digest: reelmark --MD5-Generate on the 2.5 GB OpenDML file of
# bench/md5_bench.sh, SIGINT sent at several moments of the digest, and the time from the signal
# to the end of the process, with its exit status (130 expected) and whether anything was left
# beside the file or the file changed.
# Usage: bench/cancel_bench.sh [RUNS]   RUNS signals at each moment (default 3). The file goes to
# $BENCH_DIR (default /tmp/reelmark-md5-bench, shared with md5_bench.sh) and is kept.
# BUILD_DIR=DIR uses a build configured with -DREELMARK_BENCH=ON instead of build-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-3}
dir=${BENCH_DIR:-/tmp/reelmark-md5-bench}
mkdir -p "$dir"

if [ -n "${BUILD_DIR:-}" ]; then
    cmake --build "$BUILD_DIR" -j2 --target riff_bench reelmark >/dev/null
    build=$BUILD_DIR
else
    build_bench riff_bench reelmark
    build=build-bench
fi
tool=$(realpath "$build/reelmark")
big="$dir/2500m.avi"
[ -s "$big" ] || "$build/riff_bench" generate "$big" 12500 200000 5000 >/dev/null
cat "$big" >/dev/null # warm: the digest then runs at the speed of the hash, the worst case
size=$(stat -c %s "$big")
listing() { ls -lA --time-style=+%s.%N "$dir"; }
err=$(mktemp)
trap 'rm -f "$err"' EXIT

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores; file: $((size / 1000000)) MB"
whole=$(elapsed_us "$tool" --MD5-Generate --out-tech "$big")
echo "digest run to its end: $((whole / 1000)) ms"
echo
printf '%-28s %12s %12s %8s  %s\n' "SIGINT after" "to exit" "worst" "status" "left behind"
before=$(listing)
for delay in 0.3 1 2 3; do
    times=() statuses=() left=same
    for ((i = 0; i < runs; i++)); do
        "$tool" --MD5-Generate --out-tech "$big" >/dev/null 2>"$err" &
        pid=$!
        sleep "$delay"
        t0=${EPOCHREALTIME/[.,]/}
        kill -INT "$pid"
        status=0
        wait "$pid" || status=$?
        t1=${EPOCHREALTIME/[.,]/}
        times+=($((t1 - t0)))
        statuses+=("$status")
        grep -q "Interrupted by SIGINT" "$err" || statuses+=("(no interrupted line)")
        [ "$(listing)" = "$before" ] || left="CHANGED: $({ diff <(echo "$before") <(listing) || true; } | tr "\n" " ")"
    done
    med=$(printf '%s\n' "${times[@]}" | median)
    worst=$(printf '%s\n' "${times[@]}" | sort -n | tail -1)
    printf '%-28s %12s %12s %8s  %s\n' "$delay s (median of $runs)" \
        "$(awk -v u="$med" 'BEGIN { printf "%.1f ms", u / 1000 }')" \
        "$(awk -v u="$worst" 'BEGIN { printf "%.1f ms", u / 1000 }')" \
        "$(printf '%s\n' "${statuses[@]}" | sort -u | tr '\n' ' ')" "$left"
done
echo "goal: under 500 ms; status 130; nothing left behind"
