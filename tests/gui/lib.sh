# Shared by the window checks: a private Xvfb, the program's window, and
# screenshots judged at known pixels. Sourced, not run.
#
# The scripts get the programs from the environment that CTest sets:
# ORVEL_APP, ORVEL_SIMULATED_APP, ORVEL_SEND_CLOSE, ORVEL_GUI_OUTPUT.
set -euo pipefail

for tool in Xvfb xdotool xwininfo import convert; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh --tests installs it)"; exit 1; }
done

out="$ORVEL_GUI_OUTPUT/$(basename "$0" .sh)"
rm -rf "$out"
mkdir -p "$out"

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    echo "(screenshots and logs in $out)" >&2
    exit 1
}

# A private X server at 96 dpi, on a display number it picks itself, so that
# checks running side by side never meet.
start_xvfb() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp -noreset 3>"$out/display" >"$out/xvfb.log" 2>&1 &
    pids+=($!)
    local i
    for i in $(seq 100); do
        [[ -s "$out/display" ]] && break
        sleep 0.05
    done
    [[ -s "$out/display" ]] || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$out/display")"
    "$ORVEL_SEND_CLOSE" --prepare || fail "cannot reach the X server"
}

# The id of the one visible window with exactly this title; waits up to 20 s.
# JUCE may replace a window's native peer while it sets the window up, so the
# id counts only once it is the same on two looks in a row and still exists.
wait_window() {
    local title=$1 id previous="" i
    for i in $(seq 200); do
        id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n1 || true)
        if [[ -n "$id" && "$id" == "$previous" ]] && xwininfo -id "$id" >/dev/null 2>&1; then
            echo "$id"
            return
        fi
        previous=$id
        sleep 0.1
    done
    fail "no window titled '$title'"
}

# Sets win_x, win_y, win_w, win_h from the window's geometry.
window_geometry() {
    local info
    info=$(xwininfo -id "$1")
    win_x=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$info")
    win_y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$info")
    win_w=$(awk '/Width:/ { print $NF }' <<<"$info")
    win_h=$(awk '/Height:/ { print $NF }' <<<"$info")
}

# Takes a screenshot of the whole screen; prints its file name, numbered in
# the order taken.
screenshot() {
    local count file
    count=$(( $(cat "$out/.count" 2>/dev/null || echo 0) + 1 ))
    echo "$count" >"$out/.count"
    file=$(printf '%s/%03d-%s.png' "$out" "$count" "$1")
    import -window root "$file"
    echo "$file"
}

# The colour at (x, y) of the window in a screenshot, as rrggbb.
pixel() {
    convert "$1" -format "%[hex:p{$((win_x + $2)),$((win_y + $3))}]" info: | cut -c1-6 | tr A-F a-f
}

# Whether the window area (x, y, w, h) holds a pixel of at least this brightness
# (0 to 1, the brightest channel) in a screenshot.
area_max() {
    convert "$1" -crop "$4x$5+$((win_x + $2))+$((win_y + $3))" +repage -format '%[fx:maxima]' info:
}
area_min() {
    convert "$1" -crop "$4x$5+$((win_x + $2))+$((win_y + $3))" +repage -format '%[fx:minima]' info:
}

# A fingerprint of the window area (x, y, w, h) in a screenshot.
area_signature() {
    convert "$1" -crop "$4x$5+$((win_x + $2))+$((win_y + $3))" +repage -format '%#' info:
}

# Polls screenshots until the check (a command run with the screenshot's
# file name as its last argument) holds; fails after the time-out (seconds).
wait_until() {
    local what=$1 timeout=$2 deadline file
    shift 2
    deadline=$((SECONDS + timeout))
    while true; do
        file=$(screenshot "$(tr ' ' '-' <<<"$what")")
        if "$@" "$file"; then
            return
        fi
        rm -f "$file"
        (( SECONDS < deadline )) || { screenshot "timeout" >/dev/null; fail "$what (after ${timeout} s)"; }
        sleep 0.2
    done
}

stage_marker_colour=127244
stage_marked() {    # stage file
    [[ "$(pixel "$2" 5 $((64 + 32 * $1 + 4)))" == "$stage_marker_colour" ]]
}

# The primary button shows (the green scheme at its left edge).
primary_button_shown() {    # file
    [[ "$(pixel "$1" $((win_w - 172 + 6)) $((win_h - 32 + 6)))" == 127244 ]]
}

# A firmware row's bar is full and reads "Done" (black text on the grey bar).
row_done() {    # row file
    local top=$((94 + 64 * $1))
    [[ "$(pixel "$2" 648 $((top + 9)))" == d0d0d0 ]] && [[ "$(area_min "$2" 560 $((top + 3)) 44 13)" == 0 ]]
}

rows_done() {    # count file
    local i
    for ((i = 0; i < $1; ++i)); do row_done "$i" "$2" || return 1; done
}

# Watching the uploads: records in seen_done each row seen reading "Done",
# and holds once "Next stage" shows. The last row's "Done" may show only
# for a moment before the instrument restarts and the list empties.
seen_done=()
watch_uploads() {    # count file
    local i
    for ((i = 0; i < $1; ++i)); do
        row_done "$i" "$2" && seen_done[$i]=1
    done
    primary_button_shown "$2"
}

# Fails unless the first rows were each seen "Done". A later row's "Done"
# can show for less than a second, between the end of its image and the
# last RUN, and fall between two screenshots; the report checks every image
# the instrument received byte for byte.
expect_seen_done() {    # count
    local i
    for ((i = 0; i < $1; ++i)); do
        [[ "${seen_done[$i]:-}" == 1 ]] || fail "row $i was never seen reading Done"
    done
}

# Keys go to the focused window, as the user's keyboard does.
key() {
    xdotool windowfocus --sync "$window"
    xdotool key --delay 60 "$@"
    sleep 0.1
}

# Moves the pointer off every control, so no hover colour hides a check.
park_pointer() {
    xdotool mousemove $((win_x + 80)) $((win_y + win_h - 10))
}

# Waits for the process to end and checks it ended with this exit status.
expect_exit() {    # pid status what
    local i
    for i in $(seq 100); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$1" 2>/dev/null && fail "$3 did not end"
    local status=0
    wait "$1" || status=$?
    [[ $status -eq $2 ]] || fail "$3 ended with status $status, not $2"
}
