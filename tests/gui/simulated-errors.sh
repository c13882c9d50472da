#!/usr/bin/env bash
# The simulated build with an instrument of each model that fails in each of
# the three ways the wizards report: "READY" answered wrongly, the instrument
# gone in the middle of an image, and a hardware version that no carried
# image supports. Each run ends in the error screen, with no stage marked and
# the two lines written, and Return on "Exit" ends the program.
source "$(dirname "$0")/lib.sh"
start_xvfb

# No stage marked and "Exit" on show.
error_shown() {    # file
    ! stage_marked 0 "$1" && ! stage_marked 1 "$1" && primary_button_shown "$1"
}

for model in osprin varkolian; do
    for fault in refuse-ready vanish incompatible; do
        "$ORVEL_SIMULATED_APP" --model=$model --reboot-ms=150 --fault=$fault >"$out/$model-$fault.log" 2>&1 &
        app=$!
        pids+=($app)
        window=$(wait_window "Orvel Upgrader - simulated $model")
        window_geometry "$window"
        park_pointer

        if [[ $fault != incompatible ]]; then
            wait_until "$model firmware list before $fault" 20 stage_marked 1
            wait_until "$model upgrade button before $fault" 5 primary_button_shown
            key Return
        fi
        wait_until "$model error $fault" 30 error_shown
        shot=$(ls "$out"/*"$model-error-$fault.png" | tail -n1)
        [[ "$(area_max "$shot" 196 64 300 18)" == 1 ]] || fail "$model, $fault: no first error line"
        [[ "$(area_max "$shot" 196 82 300 18)" == 1 ]] || fail "$model, $fault: no second error line"

        key Return
        expect_exit "$app" 0 "the simulated upgrader ($model, $fault)"
    done
done
echo "PASS"
