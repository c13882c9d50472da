#!/usr/bin/env bash
# The real program: its window opens titled "Orvel Upgrader" with 680 x 512 of
# content showing the connect screen, a second start opens a second window,
# and a close request (the title bar's close button) ends each with status 0.
source "$(dirname "$0")/lib.sh"
start_xvfb

"$ORVEL_APP" >"$out/first.log" 2>&1 &
first=$!
pids+=($first)
window=$(wait_window "Orvel Upgrader")
window_geometry "$window"
[[ "$win_w"x"$win_h" == 680x512 ]] || fail "the window's content is ${win_w}x${win_h}, not 680x512"

# The connect screen: stage 0 marked, "Plug in your synthesiser." written at
# (196, 64), no buttons, and the rest of the body in the background colour.
# The first paint may come well after the window maps on a loaded machine,
# so the screenshots are taken until it has come.
connect_screen_painted() {    # file
    stage_marked 0 "$1" && [[ "$(area_max "$1" 196 64 180 18)" == 1 ]]
}
wait_until "connect" 20 connect_screen_painted
shot=$(ls "$out"/*-connect.png | tail -n1)
[[ "$(pixel "$shot" 400 300)" == 262626 ]] || fail "the body's background is $(pixel "$shot" 400 300), not 262626"
primary_button_shown "$shot" && fail "a primary button shows on the connect screen"

"$ORVEL_APP" --any argument >"$out/second.log" 2>&1 &
second=$!
pids+=($second)
for i in $(seq 100); do
    [[ $(xdotool search --onlyvisible --name '^Orvel Upgrader$' | wc -l) -eq 2 ]] && break
    sleep 0.1
done
windows=($(xdotool search --onlyvisible --name '^Orvel Upgrader$'))
[[ ${#windows[@]} -eq 2 ]] || fail "a second start shows ${#windows[@]} windows, not 2"
[[ "$(xdotool getwindowpid "${windows[0]}")" != "$(xdotool getwindowpid "${windows[1]}")" ]] \
    || fail "both windows belong to one process"
screenshot two-instances >/dev/null

"$ORVEL_SEND_CLOSE" "$window"
expect_exit "$first" 0 "the first instance"
[[ $(xdotool search --onlyvisible --name '^Orvel Upgrader$' | wc -l) -eq 1 ]] || fail "closing one window closed both"

for w in "${windows[@]}"; do
    [[ "$w" != "$window" ]] && "$ORVEL_SEND_CLOSE" "$w"
done
expect_exit "$second" 0 "the second instance"
echo "PASS"
