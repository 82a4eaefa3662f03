#!/bin/bash
# The tool against what an archivist would use instead, side by side in one run, each figure a
# median of RUNS whole-process runs and a ratio:
#  start-up  reelmark --version against /bin/true                       (goal: at most 2 times)
#  inspect   --out-tech against ffprobe and mediainfo on each corpus file (goal: 10 times faster)
#  edit      an INFO change in place against dd conv=notrunc,fsync and a remux + sync
#  digest    --MD5-Generate against md5sum, openssl md5 and openssl speed md5, warm page cache
#  rewrite   a forced full rewrite against cp + sync, and cp + sync + mv over the original
#  batch     10,000 small files, --out-tech and --out-core=, against mediainfo: files per second
#            and peak memory; peak memory opening the 2.5 GB file (goal: under 10 MB)
#  parallel  --MD5-Generate over many files, one job against two (scripts/reelmark-parallel)
# Usage: bench/peer_bench.sh [RUNS]   The corpus goes to $BENCH_DIR (default
# /tmp/reelmark-peer-bench, about 3 GB, kept for the next run; KEEP_CORPUS=0 deletes it at the end).
# ffmpeg, mediainfo and parallel are installed with apt-get when missing: benchmarks are no tests.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-5}
dir=${BENCH_DIR:-/tmp/reelmark-peer-bench}
mkdir -p "$dir"

missing=()
for p in ffmpeg mediainfo parallel; do command -v "$p" >/dev/null || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq >/dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

build_bench riff_bench reelmark
gen=build-bench/riff_bench
tool=$(realpath build-bench/reelmark)

# The corpus, made once by our own generator: frames of 200000 video bytes, 5000 frames a RIFF
# list, so the large file has "AVIX" lists and OpenDML indexes.
small="$dir/small.avi" mid="$dir/500m.avi" big="$dir/2500m.avi" many="$dir/many"
[ -s "$small" ] || "$gen" generate "$small" 25 20000 >/dev/null
[ -s "$mid" ] || "$gen" generate "$mid" 2500 200000 5000 >/dev/null
[ -s "$big" ] || "$gen" generate "$big" 12500 200000 5000 >/dev/null
if [ ! -d "$many" ] || [ "$(find "$many" -type f | wc -l)" -ne 10000 ]; then
    rm -rf "$many"
    mkdir -p "$many"
    "$gen" generate "$many/seed.avi" 5 2000 >/dev/null
    for ((d = 0; d < 100; d++)); do
        mkdir "$many/$d"
        for ((f = 0; f < 100; f++)); do cp "$many/seed.avi" "$many/$d/tape_$f.avi"; done
    done
    rm "$many/seed.avi"
fi

# Median wall time in microseconds of RUNS runs of the command (TIMER: elapsed_us, or
# elapsed_us_synced for a sync before each run), output dropped.
med_runs() {
    local timer=$1 i times=()
    shift
    for ((i = 0; i < runs; i++)); do times+=($("$timer" "$@")); done
    printf '%s\n' "${times[@]}" | median
}
# After one warm-up run.
med_us() {
    elapsed_us "$@" >/dev/null
    med_runs elapsed_us "$@"
}
# With the disk synced before each run, so that no run pays for the one before.
med_us_synced() { med_runs elapsed_us_synced "$@"; }
ms() { awk -v a="$1" 'BEGIN { printf "%.2f ms", a / 1000 }'; }
peak_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
row() { printf '%-44s %14s %14s %10s  %s\n' "$@"; }

echo "date: $(date -u '+%Y-%m-%d %H:%M UTC'); machine: $(nproc) cores," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
    "$(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1); runs: $runs"
row "figure" "reelmark" "other" "ratio" "goal"

t_us=$(med_us /bin/true)
r_us=$(med_us "$tool" --version)
row "start-up: --version vs /bin/true" "$(ms "$r_us")" "$(ms "$t_us")" "$(ratio "$r_us" "$t_us")" \
    "at most 2"

for f in "$small" "$mid" "$big"; do
    ours=$(med_us "$tool" --out-tech "$f")
    probe=$(med_us ffprobe -v error -show_format -show_streams "$f")
    info=$(med_us mediainfo --Output=JSON "$f")
    best=$((probe < info ? probe : info))
    row "inspect $(basename "$f"): vs ffprobe" "$(ms "$ours")" "$(ms "$probe")" \
        "$(ratio "$probe" "$ours")" "faster one: at least 10"
    row "inspect $(basename "$f"): vs mediainfo" "$(ms "$ours")" "$(ms "$info")" \
        "$(ratio "$info" "$ours")" "(best peer $(ratio "$best" "$ours"))"
done
# The floor of any program started for one file: a process that does nothing.
row "inspect floor: /bin/true vs mediainfo" "$(ms "$t_us")" "$(ms "$info")" \
    "$(ratio "$info" "$t_us")" "(2500m.avi)"

# Edit: the first change inserts the item; the timed ones change it to a value of the same
# length. dd writes a page at the INFO list, where the tool writes.
"$tool" --ICMT="run 0000" "$big" >/dev/null 2>&1 || true
edit_runs=()
for ((i = 1; i <= runs; i++)); do
    edit_runs+=($(elapsed_us_synced "$tool" --ICMT="$(printf 'run %04d' "$i")" "$big"))
done
ours=$(printf '%s\n' "${edit_runs[@]}" | median)
dd_us=$(med_us_synced dd if="$big" of="$big" bs=4096 count=1 conv=notrunc,fsync status=none)
remux_runs=1
remux=$(runs=$remux_runs med_us_synced sh -c 'ffmpeg -v error -y -i "$1" -map 0 -c copy \
    -metadata comment=x "$2" && sync' sh "$big" "$dir/remux.avi")
rm -f "$dir/remux.avi"
row "edit in place 2500m: vs dd fsync" "$(ms "$ours")" "$(ms "$dd_us")" "$(ratio "$ours" "$dd_us")" \
    "at most 3"
row "edit in place 2500m: vs remux + sync" "$(ms "$ours")" "$(ms "$remux")" \
    "$(ratio "$remux" "$ours")" "at least 300"

cat "$big" >/dev/null
size=$(stat -c %s "$big")
mbps() { awk -v s="$size" -v u="$1" 'BEGIN { printf "%.0f MB/s", s / u }'; }
ours=$(med_us "$tool" --MD5-Generate --out-tech "$big")
md5=$(med_us md5sum "$big")
ossl=$(med_us openssl md5 "$big")
row "digest 2500m: vs md5sum" "$(mbps "$ours")" "$(mbps "$md5")" "$(ratio "$md5" "$ours")" \
    "at least 1"
row "digest 2500m: vs openssl md5" "$(mbps "$ours")" "$(mbps "$ossl")" "$(ratio "$ossl" "$ours")" \
    "(same file)"
# The MD5 code alone on one core, 1 MiB blocks in memory: the ceiling of any digest of a file.
speed=$(openssl speed -mr -seconds 3 -bytes 1048576 md5 2>/dev/null | awk -F: '/^\+F:/ { print $4 }')
speed_us=$(awk -v s="$size" -v b="$speed" 'BEGIN { printf "%.0f", s / b * 1e6 }')
row "digest 2500m: vs openssl speed md5" "$(mbps "$ours")" "$(mbps "$speed_us")" \
    "$(ratio "$speed_us" "$ours")" "at least 0.9"

# Rewrite: each XMP document is larger than the fillers that the last rewrite left. On a copy,
# so that the corpus file stays as generated for the next run of this script.
work="$dir/rewrite.avi"
cp "$big" "$work"
rewrite_runs=() copy_runs=() move_runs=()
for ((i = 1; i <= runs; i++)); do
    xmp="$dir/rewrite_$i.xml"
    xmp_document $((i * 131072)) "$xmp"
    rewrite_runs+=($(elapsed_us_synced "$tool" --in-XMP="$xmp" "$work"))
    rm -f "$xmp"
    copy_runs+=($(elapsed_us_synced sh -c 'cp "$1" "$2" && sync' sh "$work" "$dir/copy.avi"))
    rm -f "$dir/copy.avi"
    # Like for like: the copy replaces the original, whose blocks the system then frees.
    move_runs+=($(elapsed_us_synced sh -c 'cp "$1" "$1.tmp" && sync && mv "$1.tmp" "$1" && sync' \
        sh "$work"))
done
ours=$(printf '%s\n' "${rewrite_runs[@]}" | median)
copy=$(printf '%s\n' "${copy_runs[@]}" | median)
move=$(printf '%s\n' "${move_runs[@]}" | median)
row "full rewrite 2500m: vs cp + sync" "$(ms "$ours")" "$(ms "$copy")" "$(ratio "$ours" "$copy")" \
    "at most 1.3"
row "full rewrite 2500m: vs cp + sync + mv" "$(ms "$ours")" "$(ms "$move")" \
    "$(ratio "$ours" "$move")" "(like for like)"
rm -f "$work"

files=10000
ours=$(runs=3 med_us "$tool" --out-tech --out-core="$dir/core.csv" "$many")
info=$(runs=1 med_us mediainfo --Output=JSON "$many")
fps() { awk -v n="$files" -v u="$1" 'BEGIN { printf "%.0f files/s", n * 1e6 / u }'; }
row "batch 10,000 files: vs mediainfo" "$(fps "$ours")" "$(fps "$info")" "$(ratio "$info" "$ours")" \
    "10,000/s, at least 40"
ours_kb=$(peak_kb "$tool" --out-tech --out-core="$dir/core.csv" "$many")
info_kb=$(peak_kb mediainfo --Output=JSON "$many")
row "batch 10,000 files: peak memory" "$((ours_kb / 1024)) MB" "$((info_kb / 1024)) MB" \
    "$(ratio "$ours_kb" "$info_kb")" ""
big_kb=$(peak_kb "$tool" --out-tech "$big")
row "open 2500m: peak memory" "$((big_kb / 1024)) MB" "" "" "under 10 MB"

# Many files on two cores: the 500 MB file four times, digested by one job and by two.
mkdir -p "$dir/par"
for i in 1 2 3 4; do [ -e "$dir/par/$i.avi" ] || cp "$mid" "$dir/par/$i.avi"; done
cat "$dir"/par/*.avi >/dev/null
one=$(REELMARK=$tool med_us scripts/reelmark-parallel -j 1 --MD5-Generate --out-tech "$dir/par")
two=$(REELMARK=$tool med_us scripts/reelmark-parallel -j 2 --MD5-Generate --out-tech "$dir/par")
row "digest 4 x 500m: 2 jobs vs 1 job" "$(ms "$two")" "$(ms "$one")" "$(ratio "$one" "$two")" \
    "about 2"

rm -f "$dir/core.csv"
[ "${KEEP_CORPUS:-1}" = 1 ] || rm -rf "$dir"
