#!/usr/bin/env bash
# The simulated build driven as a user would, with a simulated Osprin: the
# instrument connects, Return starts the uploads of all five images, the bars
# fill to "Done", Return goes on to the joystick stage, which completes while
# the instrument streams, Return saves, "All completed!" shows, and Return on
# "Exit" ends the program. The instrument then holds each carried image byte
# for byte and the six calibration values.
source "$(dirname "$0")/lib.sh"
start_xvfb

report="$out/report.txt"
ORVEL_SIM_REPORT="$report" "$ORVEL_SIMULATED_APP" --model=osprin --reboot-ms=150 >"$out/app.log" 2>&1 &
app=$!
pids+=($app)
window=$(wait_window "Orvel Upgrader - simulated osprin")
window_geometry "$window"
park_pointer

wait_until "firmware list" 20 stage_marked 1
wait_until "upgrade button" 5 primary_button_shown
key Return
# The bars part filled, for a look at the uploads under way.
sleep 1
screenshot uploading >/dev/null
wait_until "uploads done" 90 watch_uploads 5
expect_seen_done 2
sleep 1.5    # the user reads the screen before going on

key Return
wait_until "joystick stage" 10 stage_marked 2
wait_until "save calibration button" 20 primary_button_shown

key Return
wait_until "finish stage" 10 stage_marked 3
shot=$(screenshot all-completed)
[[ "$(area_max "$shot" 196 64 120 18)" == 1 ]] || fail "nothing written at the finish line"
primary_button_shown "$shot" || fail "no Exit button"

key Return
expect_exit "$app" 0 "the simulated upgrader"

[[ -f "$report" ]] || fail "no report written"
for image in OsprinBlug OsprinWavetables OsprinMain OsprinKeyScanner OsprinSurface; do
    grep -q "^file IMAGE BIN [0-9]* complete $image\$" "$report" || fail "the instrument did not get $image intact"
    grep -q "^file INFO TEXT [0-9]* complete $image-header\$" "$report" || fail "the instrument did not get the header of $image"
done
[[ $(grep -c '^file IMAGE' "$report") -eq 5 ]] || fail "not five images sent"
grep -q '^request BOOT$' "$report" || fail "no BOOT request"
grep -q '^request RUN$' "$report" || fail "no RUN request"
# Streaming on, the six calibration values (F0 00 5E 33 00 1i hi lo F7),
# streaming off, in this order.
commands=$(grep '^command ' "$report" | cut -d' ' -f2 | paste -sd' ')
expected='F0005E33007FF7 F0005E330010[0-9A-F]{4}F7 F0005E330011[0-9A-F]{4}F7 F0005E330012[0-9A-F]{4}F7 F0005E330013[0-9A-F]{4}F7 F0005E330014[0-9A-F]{4}F7 F0005E330015[0-9A-F]{4}F7 F0005E330000F7'
[[ "$commands" =~ ^$expected$ ]] || fail "maker commands were: $commands"
echo "PASS"
