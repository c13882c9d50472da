#!/usr/bin/env bash
# Builds and runs every test: the plain build, then AddressSanitizer with
# UndefinedBehaviorSanitizer, then ThreadSanitizer (JUCE compiled the same way
# each time), and the checks of the real window under Xvfb; last, a short run
# of every fuzz target (scripts/fuzz.sh runs them longer).
#   scripts/test.sh            everything
#   scripts/test.sh plain      one stage only (plain, asan, tsan or fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
source "$root/scripts/juce-dir.sh"

# ORVEL_JOBS caps the parallel jobs on a machine shared with others.
jobs=${ORVEL_JOBS:-$(nproc)}
export ORVEL_JOBS=$jobs
builds=("${@:-plain asan tsan fuzz}")
builds=(${builds[*]})

configure_and_test() {
    local name=$1; shift
    local dir="$root/build/$name"
    echo "=== $name build ==="
    cmake -S "$root" -B "$dir" -G Ninja -DORVEL_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

for b in "${builds[@]}"; do
    case "$b" in
        plain) configure_and_test plain -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
        asan)  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
               UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
               configure_and_test asan -DCMAKE_BUILD_TYPE=Debug -DORVEL_SANITIZE=address -DORVEL_BUILD_BENCHMARKS=OFF ;;
        tsan)  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
               configure_and_test tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVEL_SANITIZE=thread -DORVEL_BUILD_BENCHMARKS=OFF ;;
        fuzz)  echo "=== fuzz build ==="
               "$root/scripts/fuzz.sh" 15 ;;
        *) echo "unknown build '$b' (plain, asan, tsan, fuzz)" >&2; exit 2 ;;
    esac
done
echo "All test builds passed."
