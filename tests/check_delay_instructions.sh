#!/usr/bin/env bash
# The pause must do all of its 100,000 counting steps in the optimised build, and the actions'
# own pause must be that pause, three times a command. Instruction counts, unlike times, are
# exact: one step's cost comes from two counts 100,000 steps apart, and a pause must cost
# 100,000 steps, plus the few instructions of its calls.
#   check_delay_instructions.sh PROBE      (exit status 77, skipped, where valgrind is missing)
set -euo pipefail
skip() {
    echo "skipped: $1"
    exit 77
}
command -v valgrind >/dev/null || skip "valgrind is not installed"
probe=$1

instructions() {
    local log
    if ! log=$(QT_HASH_SEED=0 valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                   "$probe" "$@" 2>&1); then
        echo "$probe $* failed: $log" >&2
        return 1
    fi
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' <<<"$log"
}

steps=100000
short=$(instructions count $steps)
long=$(instructions count $((2 * steps)))
block=$((long - short)) # what 100,000 steps cost
# A step of a volatile counter loads, adds and stores at the least.
if [ "$block" -lt $((3 * steps)) ]; then
    echo "100,000 counting steps cost $block instructions: the count is not done"
    exit 1
fi
one_pause=$(instructions pause 1)
three_pauses=$(instructions pause 3)
one_click=$(instructions click 1)
three_clicks=$(instructions click 3)
pause_steps=$(((three_pauses - one_pause) / 2 * steps / block))
click_steps=$(((three_clicks - one_click) / 2 * steps / block))
echo "one step: $((block / steps)) instructions; one pause: $pause_steps steps;" \
     "one click on On: $click_steps steps"

failed=0
if [ "$pause_steps" -lt $steps ] || [ "$pause_steps" -gt $((steps + 10)) ]; then
    echo "a pause must be $steps steps"
    failed=1
fi
# The click's writes and lamp cost far less than half a pause.
if [ "$click_steps" -lt $((3 * steps)) ] || [ "$click_steps" -ge $((3 * steps + steps / 2)) ]; then
    echo "a click must pause three times, $((3 * steps)) steps"
    failed=1
fi
exit $failed
