#!/usr/bin/env bash
# Builds the upgrader and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "error: the upgrader opens a window and needs a graphical session (DISPLAY is not set)" >&2
    exit 1
fi
source "$root/scripts/juce-dir.sh"

# ORVEL_JOBS caps the parallel jobs on a machine shared with others.
jobs=${ORVEL_JOBS:-$(nproc)}
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j "$jobs" --target OrvelUpgrader
exec "$root/build/release/OrvelUpgrader_artefacts/Release/Orvel Upgrader" "$@"
