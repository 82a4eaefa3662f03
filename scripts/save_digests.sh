#!/bin/bash
# Saves copies of the given AVI files with a fixed set of edits and prints the SHA-256 of each
# result and the exit status of each run, so that two builds of the write engine can be compared
# byte for byte: run it with the old and the new binary and diff the outputs.
# Usage: scripts/save_digests.sh REELMARK FILE...
set -u
Tool=$(realpath "$1")
shift
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT

printf '<x:xmpmeta xmlns:x="adobe:ns:meta/">small</x:xmpmeta>' > "$Work/small.xmp"
{ printf '<x:xmpmeta xmlns:x="adobe:ns:meta/">'; head -c 3000 /dev/zero | tr '\0' 'b'; printf '</x:xmpmeta>'; } > "$Work/big.xmp"
Long=$(head -c 200 /dev/zero | tr '\0' 'L')
Huge=$(head -c 70000 /dev/zero | tr '\0' 'H')

# Scenario name, then the runs, one per argument, separated by "|".
Scenarios=(
    "info_new|--IARL=US"
    "info_chain|--IARL=US|--IARL=$Long|--IARL=X|--IARL="
    "tdat_new|--tc_A=01:02:03:00"
    "xmp_chain|--in-XMP=$Work/small.xmp|--in-XMP=$Work/big.xmp"
    "md5_embed|--MD5-Embed"
    "rewrite|--ICMT=$Huge"
    "rewrite_then_info|--ICMT=$Huge|--IARL=US"
)

for Input in "$@"; do
    for Scenario in "${Scenarios[@]}"; do
        IFS='|' read -r -a Runs <<< "$Scenario"
        Copy="$Work/$(basename "$Input")"
        cp "$Input" "$Copy"
        Line="$(basename "$Input") ${Runs[0]}"
        for Run in "${Runs[@]:1}"; do
            (cd "$Work" && "$Tool" "$Run" "$Copy" > /dev/null 2>&1)
            Line+=" $?:$(sha256sum < "$Copy" | cut -c1-16)"
        done
        echo "$Line"
        rm -f "$Copy"
    done
done
