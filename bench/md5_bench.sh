#!/bin/bash
# The digest of the data (--MD5-Generate), reading ahead on a second thread:
#  1. Where the thread starts to pay: the chunk tree digesting files of 1 to 64 MB through the
#     single-threaded path and through the reader thread (in-process medians, page cache warm).
#  2. A warm 2.5 GB file: the tool against md5sum, and against the MD5 code alone on one core
#     (openssl speed, 1 MiB blocks in memory: the ceiling of any digest); peak memory.
#  3. A cold 2.5 GB file (its pages evicted from the page cache): the tool against
#     dd of=/dev/null bs=8M, the disk's read rate.
# Usage: bench/md5_bench.sh [RUNS]   Files go to $BENCH_DIR (default /tmp/reelmark-md5-bench);
# the 2.5 GB file is kept unless KEEP_CORPUS=0.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-5}
dir=${BENCH_DIR:-/tmp/reelmark-md5-bench}
mkdir -p "$dir"

build_bench riff_bench reelmark
gen=build-bench/riff_bench
tool=$(realpath build-bench/reelmark)

row() { printf '%-44s %14s %14s %8s  %s\n' "$@"; }
echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
    "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1); runs: $runs"

# 1. Frames of 200000 video and 7680 audio bytes, as in the large file.
row "movi size: single vs reader thread" "single" "threaded" "ratio" "(above 1: the thread pays)"
for mb in 1 2 4 8 16 32 64; do
    f="$dir/sweep_${mb}m.avi"
    "$gen" generate "$f" $((mb * 1048576 / 207696 + 1)) >/dev/null
    cat "$f" >/dev/null
    sweep_runs=$((runs * 4))
    one=$("$gen" md5 "$f" single "$sweep_runs" | sed -n 's/.*median of [0-9]* runs, \([0-9.]*\) s.*/\1/p')
    two=$("$gen" md5 "$f" threaded "$sweep_runs" | sed -n 's/.*median of [0-9]* runs, \([0-9.]*\) s.*/\1/p')
    row "movi of $mb MB" "$(awk -v s="$one" 'BEGIN { printf "%.2f ms", s * 1000 }')" \
        "$(awk -v s="$two" 'BEGIN { printf "%.2f ms", s * 1000 }')" "$(ratio "$one" "$two")" ""
    rm -f "$f"
done

# 2. The file of bench/peer_bench.sh: 12500 frames, "AVIX" lists of 5000.
big="$dir/2500m.avi"
[ -s "$big" ] || "$gen" generate "$big" 12500 200000 5000 >/dev/null
size=$(stat -c %s "$big")
mbps() { awk -v s="$size" -v u="$1" 'BEGIN { printf "%.0f MB/s", s / u }'; }
med_us() {
    local i times=()
    elapsed_us "$@" >/dev/null
    for ((i = 0; i < runs; i++)); do times+=($(elapsed_us "$@")); done
    printf '%s\n' "${times[@]}" | median
}
cat "$big" >/dev/null
echo
row "figure" "reelmark" "other" "ratio" "goal"
ours=$(med_us "$tool" --MD5-Generate --out-tech "$big")
md5=$(med_us md5sum "$big")
row "warm 2500m: vs md5sum" "$(mbps "$ours")" "$(mbps "$md5")" "$(ratio "$md5" "$ours")" \
    "at least 1.2"
speed=$(openssl speed -mr -seconds 3 -bytes 1048576 md5 2>/dev/null | awk -F: '/^\+F:/ { print $4 }')
speed_us=$(awk -v s="$size" -v b="$speed" 'BEGIN { printf "%.0f", s / b * 1e6 }')
row "warm 2500m: vs openssl speed md5 (1 core)" "$(mbps "$ours")" "$(mbps "$speed_us")" \
    "$(ratio "$speed_us" "$ours")" "at least 0.95"
peak=$(/usr/bin/time -f %M "$tool" --MD5-Generate --out-tech "$big" 2>&1 >/dev/null | tail -1)
row "warm 2500m: peak memory" "$((peak / 1024)) MB" "" "" "under 64 MB"

# 3. Cold: this file's pages evicted from the page cache (what dropping the whole cache does to
# it, without slowing every other process of the machine); DROP_ALL=1 drops the whole cache.
drop() {
    sync
    if [ "${DROP_ALL:-0}" = 1 ]; then
        echo 3 >/proc/sys/vm/drop_caches
    else
        dd if="$big" iflag=nocache count=0 status=none
    fi
}
cold_ours=() cold_dd=()
for ((i = 0; i < runs; i++)); do
    drop
    cold_ours+=($(elapsed_us "$tool" --MD5-Generate --out-tech "$big"))
    drop
    cold_dd+=($(elapsed_us dd if="$big" of=/dev/null bs=8M status=none))
done
ours=$(printf '%s\n' "${cold_ours[@]}" | median)
dd_us=$(printf '%s\n' "${cold_dd[@]}" | median)
row "cold 2500m: vs dd bs=8M" "$(mbps "$ours")" "$(mbps "$dd_us")" "$(ratio "$dd_us" "$ours")" \
    "at least 1 (or the hash's own rate)"

[ "${KEEP_CORPUS:-1}" = 1 ] || rm -f "$big"
