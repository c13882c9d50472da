#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer for everything, JUCE included) into build/fuzz
# and runs each for SECONDS seconds, from the seeds in fuzz/corpus/<target>/.
# What a run learns stays in build/fuzz/corpus/; a crash leaves its input in
# build/fuzz/artifacts/ and fails the script.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 60 seconds, every target
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
dir="$root/build/fuzz"
jobs=${ORVEL_JOBS:-$(nproc)}

"$root/scripts/install-deps.sh" --tests
source "$root/scripts/juce-dir.sh"

# clang warns where g++ does not; the g++ builds keep the code warning-free.
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORVEL_FUZZ=ON -DORVEL_WERROR=OFF -DORVEL_BUILD_TESTS=OFF -DORVEL_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$dir" -j "$jobs" --target orvel_fuzzers

targets=("$@")
[[ ${#targets[@]} -eq 0 ]] && mapfile -t targets < "$dir/fuzz/targets.txt"

mkdir -p "$dir/artifacts" "$dir/logs"
summary=()
failed=0
for t in "${targets[@]}"; do
    echo "=== fuzz $t: ${seconds}s ==="
    mkdir -p "$dir/corpus/$t"
    log="$dir/logs/$t.log"
    # The first folder is the one libFuzzer adds to; the committed seeds stay as they are.
    if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$dir/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
            -artifact_prefix="$dir/artifacts/$t-" "$dir/corpus/$t" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
        outcome=ok
    else
        outcome="FAILED (see $log)"
        failed=1
        tail -40 "$log"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    summary+=("$(printf '%-20s %12s runs  %s' "$t" "${runs:-?}" "$outcome")")
done

echo "=== fuzz summary (${seconds}s per target) ==="
printf '%s\n' "${summary[@]}"
exit $failed
