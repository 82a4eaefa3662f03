#!/bin/bash
# Writing changes back into a generated 2 GB OpenDML file, against general tools doing the same
# amount of writing. Every figure is a whole run of a command, its flush to disk included; the disk
# is synced before each timed run so that no run pays for the one before. Medians of RUNS runs.
#  1. An INFO edit in place (the tool's whole run: open, write, flush, re-open) against dd writing
#     the same bytes at the same place with conv=notrunc,fsync, and against a remux that sets a
#     comment (ffmpeg -c copy, then sync; skipped when ffmpeg is missing).
#     Goals: at most 4 times dd (the tool also makes its rollback journal durable: two more syncs
#     of a file and two of the directory), at least 300 times faster than the remux.
#  2. A full rewrite (an XMP document larger than the free space, so that the file is copied)
#     against cp of the file, sync, and mv of the copy over the file. Goal: at most 1.3 times.
# Usage: bench/write_bench.sh [RUNS]   (files go to $BENCH_DIR, default /tmp/reelmark-bench; they
# take about 8 GB while it runs, 2 GB afterwards)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-3}
dir=${BENCH_DIR:-/tmp/reelmark-bench}
mkdir -p "$dir"

build_bench riff_bench reelmark
bench=build-bench/riff_bench
tool=build-bench/reelmark

# The generator's layout: INFO, then 4 KiB of filler before the first "movi" list, three RIFF lists.
big="$dir/write_2g.avi"
"$bench" generate "$big" 10340 200000 5000
size=$(stat -c %s "$big")
echo "file: $big, $size bytes"

# Runs the command after a sync and prints its wall time in milliseconds; the tool's own output
# (an empty log on standard error when all went well) is dropped.
timed() { echo $(($(elapsed_us_synced "$@") / 1000)); }

echo "== in-place INFO edit, $runs runs each"
# The first edit inserts the item; the timed ones change it to a value of the same length.
"$tool" --ICMT="run 0000" "$big" >/dev/null 2>&1
ino=$(stat -c %i "$big")
# Where and how much the tool writes, from its system calls (one run, not timed).
offset=0 bytes=4096
if command -v strace >/dev/null; then
    # -y names the file of each descriptor: the writes of the journal beside the file are not
    # the ones dd repeats.
    strace -f -y -e trace=pwrite64 -o "$dir/write_bench.strace" "$tool" --ICMT="run 9999" "$big" \
        >/dev/null 2>&1
    # pwrite64(fd<name>, "...", count, offset) = written
    read -r offset bytes < <(grep -F "<$(realpath "$big")>" "$dir/write_bench.strace" |
        sed -nE 's/.*pwrite64\(.*, ([0-9]+)\) += ([0-9]+)$/\1 \2/p' |
        awk '!n++ { o = $1 } { b += $2 } END { print o + 0, b + 0 }')
fi
echo "the tool writes $bytes bytes at offset $offset (dd writes the same bytes there again)"
ours=() dds=() remuxes=()
for ((i = 1; i <= runs; i++)); do
    ours+=($(timed "$tool" --ICMT="$(printf 'run %04d' "$i")" "$big"))
    dds+=($(timed dd if="$big" of="$big" bs="$bytes" count=1 skip="$offset" seek="$offset" \
        iflag=skip_bytes oflag=seek_bytes conv=notrunc,fsync status=none))
done
[ "$(stat -c %i "$big")" = "$ino" ] || echo "WARNING: the edit was not done in place"
m_ours=$(printf '%s\n' "${ours[@]}" | median)
m_dd=$(printf '%s\n' "${dds[@]}" | median)
echo "reelmark in place:            median ${m_ours} ms  runs: ${ours[*]}"
echo "dd conv=notrunc,fsync:        median ${m_dd} ms  runs: ${dds[*]}"
echo "in place / dd:                $(ratio "$m_ours" "$m_dd")  (goal: at most 4)"
if command -v ffmpeg >/dev/null; then
    for ((i = 1; i <= runs; i++)); do
        rm -f "$dir/remux.avi"
        remuxes+=($(timed sh -c 'ffmpeg -v error -y -i "$1" -map 0 -c copy -metadata comment=x \
            "$2" && sync' sh "$big" "$dir/remux.avi"))
    done
    rm -f "$dir/remux.avi"
    m_remux=$(printf '%s\n' "${remuxes[@]}" | median)
    echo "ffmpeg -c copy + sync:        median ${m_remux} ms  runs: ${remuxes[*]}"
    echo "remux / in place:             $(ratio "$m_remux" "$m_ours")  (goal: at least 300)"
else
    echo "ffmpeg -c copy + sync:        skipped, ffmpeg is not installed"
fi

echo "== full rewrite, $runs runs each"
rewrites=() copies=()
for ((i = 1; i <= runs; i++)); do
    # Each document is 128 KiB larger than the last: more than the fillers a rewrite leaves.
    xmp="$dir/write_bench_$i.xml"
    xmp_document $((i * 131072)) "$xmp"
    ino=$(stat -c %i "$big")
    rewrites+=($(timed "$tool" --in-XMP="$xmp" "$big"))
    [ "$(stat -c %i "$big")" != "$ino" ] || echo "WARNING: run $i was not a full rewrite"
    rm -f "$dir/copy.avi" "$xmp"
    # The same replacement by hand: a copy, flushed, renamed over the original (which frees the
    # old file's blocks, as the rename of a rewrite does).
    copies+=($(timed sh -c 'cp "$1" "$2" && sync && mv "$2" "$1"' sh "$big" "$dir/copy.avi"))
done
m_rewrite=$(printf '%s\n' "${rewrites[@]}" | median)
m_copy=$(printf '%s\n' "${copies[@]}" | median)
echo "reelmark full rewrite:        median ${m_rewrite} ms  runs: ${rewrites[*]}"
echo "cp + sync + mv over it:       median ${m_copy} ms  runs: ${copies[*]}"
echo "full rewrite / cp + sync + mv: $(ratio "$m_rewrite" "$m_copy")  (goal: at most 1.3)"
# Of both, the system's freeing of the replaced file's blocks at the rename.
cp "$big" "$dir/copy.avi"
echo "of which freeing the replaced file (rm of a copy): $(timed rm "$dir/copy.avi") ms"
