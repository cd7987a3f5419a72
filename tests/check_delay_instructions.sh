#!/usr/bin/env bash
# The pause must do all of its 100,000 counting steps in the optimised build. Instruction
# counts, unlike times, are exact: two more pauses must cost at least 2 x 100,000 steps of at
# least three instructions (load, add, store).
set -euo pipefail
probe=$1
count() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$probe" "$1" 2>&1 |
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}
one=$(count 1)
three=$(count 3)
per_pause=$(( (three - one) / 2 ))
echo "instructions per pause: $per_pause"
[ "$per_pause" -ge 300000 ]
