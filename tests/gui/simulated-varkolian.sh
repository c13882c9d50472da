#!/usr/bin/env bash
# The simulated build with a simulated Varkolian in factory mode: a triple
# click at the top right shows the banner, Return uploads both images,
# the joystick stage completes while the instrument streams and is saved,
# the arrow keys set the 2 V level (three steps up from the stored 60) and
# the 5 V level (two steps down from the stored 100), and Escape on "Exit"
# ends the program. The instrument then holds both images byte for byte and
# last received the levels set.
source "$(dirname "$0")/lib.sh"
start_xvfb

report="$out/report.txt"
ORVEL_SIM_MODEL=varkolian ORVEL_SIM_REBOOT_MS=150 ORVEL_SIM_REPORT="$report" \
    "$ORVEL_SIMULATED_APP" >"$out/app.log" 2>&1 &
app=$!
pids+=($app)
window=$(wait_window "Orvel Upgrader - simulated varkolian")
window_geometry "$window"
park_pointer

wait_until "firmware list" 20 stage_marked 1
before=$(screenshot before-factory-mode)
banner_area() { area_signature "$1" $((win_w - 209)) 6 195 35; }
no_banner=$(banner_area "$before")
banner_shown() { [[ "$(banner_area "$1")" != "$no_banner" ]]; }
xdotool mousemove $((win_x + win_w - 100)) $((win_y + 20)) click --repeat 3 --delay 80 1
park_pointer
wait_until "factory banner" 10 banner_shown

wait_until "upgrade button" 5 primary_button_shown
key Return
# The bars part filled, for a look at the uploads under way.
sleep 1
screenshot uploading >/dev/null
wait_until "uploads done" 60 watch_uploads 2
expect_seen_done 1
sleep 1.5    # the user reads the screen before going on

key Return
wait_until "joystick stage" 10 stage_marked 2
wait_until "save calibration button" 20 primary_button_shown
key Return

# The pitch stages exist only in factory mode; the slider shows in each.
slider_shown() { [[ "$(pixel "$1" 200 180)" != 262626 ]]; }
wait_until "2V pitch stage" 10 stage_marked 3
wait_until "slider" 5 slider_shown
key Right Right Right
key Return
wait_until "5V pitch stage" 10 stage_marked 4
key Left Left
key Return
wait_until "finish stage" 10 stage_marked 5
screenshot run-again-or-exit >/dev/null

key Escape
expect_exit "$app" 0 "the simulated upgrader"

[[ -f "$report" ]] || fail "no report written"
for image in VarkolianBlug VarkolianMain; do
    grep -q "^file IMAGE BIN [0-9]* complete $image\$" "$report" || fail "the instrument did not get $image intact"
done
grep -q '^command F0005E3310F7$' "$report" || fail "the stored levels were not asked for"
last_level() { grep "^command F0005E330$1" "$report" | tail -n1 | cut -d' ' -f2; }
[[ "$(last_level 124)" == F0005E3301243FF7 ]] || fail "the last 2 V level sent was $(last_level 124), not 63"
[[ "$(last_level 148)" == F0005E33014862F7 ]] || fail "the last 5 V level sent was $(last_level 148), not 98"
[[ "$(grep '^command ' "$report" | tail -n1)" == "command F0005E33010000F7" ]] || fail "the pitch output was not left"
echo "PASS"
