# Shared by the benchmark scripts, which source it from the project's root: the release build,
# timing, medians, ratios and the XMP documents that force a full rewrite.

# Builds the named targets with the package's optimisation and symbols for perf and callgrind.
build_bench() {
    cmake -S . -B build-bench -DREELMARK_BENCH=ON -DREELMARK_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build-bench -j2 --target "$@" >/dev/null
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0 ? b : 1) }'; }

# Wall time in microseconds of one run of the command, its output dropped. EPOCHREALTIME is read
# without starting a process.
elapsed_us() {
    local t0 t1
    t0=${EPOCHREALTIME/[.,]/}
    "$@" >/dev/null 2>&1 || true
    t1=${EPOCHREALTIME/[.,]/}
    echo $((t1 - t0))
}
# As elapsed_us, after a sync, so that the run does not pay for what was written before it.
elapsed_us_synced() {
    sync
    elapsed_us "$@"
}

# An XMP document with SIZE filler bytes, written to FILE.
xmp_document() {
    {
        printf '<x:xmpmeta xmlns:x="adobe:ns:meta/">'
        head -c "$1" /dev/zero | tr '\0' x
        printf '</x:xmpmeta>'
    } >"$2"
}
