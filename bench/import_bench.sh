#!/usr/bin/env bash
# Peak memory and time of Core document imports: a 10 MB CSV whose header is 10 million commas
# and one byte, and a CSV naming 100 files with a 1 MB "idx1" each (beside the same edit given
# on the command line). Runs each binary given, so that a build of an earlier commit can be
# compared with this one:
#   bench/import_bench.sh [BINARY...]   (default: build/reelmark)
# Figures from /usr/bin/time -v: "Maximum resident set size" and the elapsed wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
binaries=("$@")
[ ${#binaries[@]} -gt 0 ] || binaries=(build/reelmark)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, struct, sys
sys.path.insert(0, os.path.join(os.getcwd(), "fuzz"))
out = sys.argv[1]
# The seed builders of the fuzz corpora, without running their main().
source = open(os.path.join("fuzz", "make_seeds.py")).read().replace("\nmain()\n", "\n")
seeds = {"__file__": os.path.join(os.getcwd(), "fuzz", "make_seeds.py")}
exec(compile(source, "make_seeds.py", "exec"), seeds)
chunk, lst, hdrl = seeds["chunk"], seeds["lst"], seeds["hdrl"]
with open(os.path.join(out, "commas.csv"), "wb") as f:
    f.write(b"FileName" + b"," * 10000000 + b"x\n")
# 65536 entries of 16 bytes, each pointing at the one frame: a 1 MB "idx1".
movi = lst("LIST", "movi", [chunk("00dc", b"abcd"), chunk("01wb", b"xy")])
entry = b"00dc" + struct.pack("<III", 0x10, 4, 4)
avi = lst("RIFF", "AVI ", [hdrl(1), movi, chunk("idx1", entry * 65536),
                           chunk("JUNK", b"\0" * 4096)])
os.makedirs(os.path.join(out, "files"))
rows = [b"FileName,IARL"]
for i in range(100):
    name = "files/f%03d.avi" % i
    with open(os.path.join(out, name), "wb") as f:
        f.write(avi)
    rows.append(name.encode() + b",Archive")
with open(os.path.join(out, "files.csv"), "wb") as f:
    f.write(b"\n".join(rows) + b"\n")
PY

# Peak memory in MB and wall time in seconds of one run, in the work directory.
measure() {
    local report
    report=$( (cd "$work" && /usr/bin/time -v "$@" >/dev/null 2>"$work/time.txt") || true
        cat "$work/time.txt")
    awk '/Maximum resident set size/ { rss = $NF }
         /Elapsed \(wall clock\)/ { n = split($NF, t, ":"); s = 0
             for (i = 1; i <= n; i++) s = s * 60 + t[i] }
         END { printf "%8.1f MB %8.2f s", rss / 1024, s }' <<<"$report"
}

files=()
for i in $(seq -f '%03g' 0 99); do files+=("files/f$i.avi"); done
printf '%-40s %-32s %s\n' binary case "peak memory, time"
for binary in "${binaries[@]}"; do
    binary=$(realpath "$binary")
    printf '%-40s %-32s %s\n' "$binary" "10 MB comma CSV" "$(measure "$binary" --in-core=commas.csv)"
    # Each run saves IARL once; the value is put back between runs so that each one writes.
    printf '%-40s %-32s %s\n' "$binary" "100 files, --in-core=" \
        "$(measure "$binary" --in-core=files.csv)"
    (cd "$work" && "$binary" --IARL= "${files[@]}" >/dev/null 2>&1) || true
    printf '%-40s %-32s %s\n' "$binary" "100 files, command line" \
        "$(measure "$binary" --IARL=Archive "${files[@]}")"
    (cd "$work" && "$binary" --IARL= "${files[@]}" >/dev/null 2>&1) || true
done
