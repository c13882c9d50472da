#!/usr/bin/env bash
# Builds the upgrader and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target OrvelUpgrader
exec "$root/build/release/OrvelUpgrader" "$@"
