#!/bin/bash
# Opening and digesting a generated 2 GB OpenDML file.
#  1. Opening reads only headers, indexes and metadata: the bytes read are printed for the 2 GB
#     file and for a file with the same frame count and a quarter of the data.
#  2. Digest throughput of the chunk tree against `openssl md5` on the same file, page cache warm,
#     runs alternated, medians compared.
# Usage: bench/riff_bench.sh [RUNS]   (files go to $BENCH_DIR, default /tmp/reelmark-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
runs=${1:-5}
dir=${BENCH_DIR:-/tmp/reelmark-bench}
mkdir -p "$dir"

build_bench riff_bench
bench=build-bench/riff_bench

# 10340 frames of 200000 video and 7680 audio bytes make 2 GB in three RIFF lists; the small file
# has the same frames in the same lists, so the same indexes, with a quarter of the video data.
big="$dir/odml_2g.avi"
small="$dir/odml_same_frames_quarter_video.avi"
"$bench" generate "$big" 10340 200000 5000
"$bench" generate "$small" 10340 50000 5000

echo "== open without digest"
"$bench" open "$big"
"$bench" open "$small"

echo "== digest, warm cache, $runs runs each"
cat "$big" >/dev/null
ours=() theirs=()
for ((i = 0; i < runs; i++)); do
    theirs+=($(($(elapsed_us openssl md5 "$big") / 1000)))
    ours+=($(($(elapsed_us "$bench" md5 "$big") / 1000)))
done
size=$(stat -c %s "$big")
m_theirs=$(printf '%s\n' "${theirs[@]}" | median)
m_ours=$(printf '%s\n' "${ours[@]}" | median)
echo "openssl md5:       median ${m_theirs} ms  ($(( size / 1000 / m_theirs )) MB/s)  runs: ${theirs[*]}"
echo "chunk tree digest: median ${m_ours} ms  ($(( size / 1000 / m_ours )) MB/s)  runs: ${ours[*]}"
awk -v a="$m_theirs" -v b="$m_ours" 'BEGIN { printf "throughput ratio (tree / openssl): %.1f%%\n", 100 * a / b }'
