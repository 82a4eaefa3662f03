#!/usr/bin/env bash
# Figures of reelmark --serve with 10,000 small files (copies of tests/data/gst_gray_u8.avi):
# the server's start and the first rows shown by Debian's chromium, the round trip of one
# cell's validation, the peak memory of the server, and a save of 100 files from the API beside
# the same save by the command line.
#   bench/serve_bench.sh [BINARY]   (default: build/reelmark; needs scripts/bootstrap's npm ci)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/reelmark}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files" "$work/page" "$work/command"
for i in $(seq -w 1 10000); do cp tests/data/gst_gray_u8.avi "$work/files/f$i.avi"; done
for i in $(seq -w 1 100); do
    cp tests/data/gst_gray_u8.avi "$work/page/f$i.avi"
    cp tests/data/gst_gray_u8.avi "$work/command/f$i.avi"
done
REELMARK_BINARY=$binary BENCH_WORK=$work node bench/serve_bench.mjs
