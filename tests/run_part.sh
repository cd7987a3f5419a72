#!/usr/bin/env bash
# Runs part K of N of a Qt Test program: every Nth of its test functions, from the Kth on, so
# that CTest runs the parts of a long program side by side. Each function is in one part only,
# so a new function runs without being listed anywhere.
# Usage: run_part.sh PROGRAM K N
set -euo pipefail
program=$1
part=$2
parts=$3
# The listing ends the program without destroying its test object, so temporary folders the
# object makes go with a folder of the listing's own.
listing=$(mktemp -d)
mapfile -t functions < <(TMPDIR=$listing "$program" -functions | sed -n 's/()$//p')
rm -rf "$listing"
[ ${#functions[@]} -gt 0 ] || { echo "run_part.sh: $program lists no test functions" >&2; exit 1; }
selected=()
for i in "${!functions[@]}"; do
    if ((i % parts == part - 1)); then
        selected+=("${functions[$i]}")
    fi
done
[ ${#selected[@]} -gt 0 ] || exit 0
exec "$program" "${selected[@]}"
