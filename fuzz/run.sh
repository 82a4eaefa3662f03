#!/usr/bin/env bash
# Fuzzes every target in turn for SECONDS each (one at a time: the machine is shared), starting
# from the committed seeds and regression inputs. Findings land in fuzz/findings/<target>/; the
# corpus grown by a run stays in build-fuzz/corpus/<target>/, out of the repository.
# Usage: fuzz/run.sh SECONDS [target...]   (targets: read save core_csv core_xml journal)
set -euo pipefail
cd "$(dirname "$0")/.."
# Absolute paths: the Core targets work inside their own scratch directory.
root=$PWD
seconds=${1:?usage: fuzz/run.sh SECONDS [target...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(read save core_csv core_xml journal)
build=$root/${BUILD:-build-fuzz}
failed=()
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DREELMARK_FUZZ=ON -DREELMARK_TESTS=OFF \
    -DREELMARK_WERROR=OFF >/dev/null
cmake --build "$build" -j2 --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null
for target in "${targets[@]}"; do
    dict=$root/fuzz/chunk_ids.dict
    case $target in core_*) dict=$root/fuzz/core.dict ;; esac
    mkdir -p "$build/corpus/$target" "fuzz/findings/$target"
    echo "== $target: $seconds s"
    # A slow input is a finding too: more than 5 s for one file is a hang to the user.
    "$build/fuzz_$target" "$build/corpus/$target" "$root/fuzz/corpus/$target" \
        $( [ -d "fuzz/regressions/$target" ] && echo "$root/fuzz/regressions/$target" ) \
        -dict="$dict" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=1024 \
        -max_len=65536 -artifact_prefix="$root/fuzz/findings/$target/" -print_final_stats=1 || failed+=("$target")
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "findings in: ${failed[*]} (see fuzz/findings/)" >&2
    exit 1
fi
