#!/bin/bash
# The check of a written file (read back, every index entry followed to the chunk it points at),
# which every save runs before the new file may stand for the old one.
#  1. A file of 500,000 video and audio frame pairs of a few hundred bytes: 1,000,000 "idx1"
#     entries and as many in the standard indexes. The check alone (riff_bench check), then a full
#     rewrite by the tool, verification included, and the check's share of it.
#  2. The same share for a rewrite of a 2.5 GB file of 12,500 frame pairs of 200,000 bytes.
# The page cache is warm: what is left is the cost of the calls, which on network storage is a
# round trip each.
# Usage: bench/check_bench.sh [RUNS]   (files go to $BENCH_DIR, default /tmp/reelmark-bench; they
# take about 5 GB while it runs)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-3}
dir=${BENCH_DIR:-/tmp/reelmark-bench}
mkdir -p "$dir"

build_bench riff_bench reelmark
bench=build-bench/riff_bench
tool=build-bench/reelmark

# The check of a file, and the rewrite of a copy of it by the tool, RUNS times each: the medians.
measure() {
    local file=$1 label=$2 check rewrite times=()
    check=$("$bench" check "$file" "$runs")
    echo "$check"
    # A comment larger than the filler the generator leaves before "movi": the file is copied.
    local comment
    comment=$(head -c 70000 /dev/zero | tr '\0' H)
    for ((i = 0; i < runs; i++)); do
        cp "$file" "$dir/copy.avi"
        ino=$(stat -c %i "$dir/copy.avi")
        times+=($(($(elapsed_us_synced "$tool" "--ICMT=$comment" "$dir/copy.avi") / 1000)))
        [ "$(stat -c %i "$dir/copy.avi")" != "$ino" ] || echo "WARNING: run $i was not a full rewrite"
        rm -f "$dir/copy.avi"
    done
    rewrite=$(printf '%s\n' "${times[@]}" | median)
    check=$(sed -n 's/.*: \([0-9.]*\) s, of which.*/\1/p' <<<"$check")
    echo "$label: full rewrite median ${rewrite} ms (runs: ${times[*]}), the check's share:" \
        "$(awk -v c="$check" -v r="$rewrite" 'BEGIN { printf "%.1f%%", 100 * c * 1000 / r }')"
}

small="$dir/check_1m_entries.avi"
"$bench" generate "$small" 500000 200 0 100
measure "$small" "1,000,000 entries"
rm -f "$small"

big="$dir/check_2500m.avi"
"$bench" generate "$big" 12500 200000 5000
measure "$big" "2.5 GB"
rm -f "$big"
