#!/usr/bin/env bash
# The real program, scanning for ten seconds on a machine without a MIDI
# sequencer, writes nothing of ALSA's: ALSA's complaints that it cannot open
# the sequencer would otherwise fill standard error, about ten lines a second.
source "$(dirname "$0")/lib.sh"
start_xvfb

"$ORVEL_APP" >"$out/stdout.log" 2>"$out/stderr.log" &
app=$!
pids+=($app)
window=$(wait_window "Orvel Upgrader")
window_geometry "$window"
sleep 10
shot=$(screenshot scanning)
stage_marked 0 "$shot" || fail "the Connect stage is not marked after ten seconds of scanning"

"$ORVEL_SEND_CLOSE" "$window"
expect_exit "$app" 0 "the upgrader"

for stream in stdout stderr; do
    if grep -q 'ALSA' "$out/$stream.log"; then
        grep -m3 'ALSA' "$out/$stream.log" >&2
        fail "ALSA wrote $(grep -c 'ALSA' "$out/$stream.log") lines on $stream"
    fi
done
echo "PASS"
