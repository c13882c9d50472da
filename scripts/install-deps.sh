#!/usr/bin/env bash
# Installs the Debian packages the upgrader needs to build (and, with
# --tests, to build and run its tests). Installs only what is missing.
set -euo pipefail

# JUCE 8's Linux dependencies (its web browser and curl are switched off, so
# neither WebKit nor curl), and git for fetching JUCE when no JUCE tree is given.
packages=(
    build-essential cmake pkg-config ninja-build git
    libasound2-dev libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libbenchmark-dev
    fonts-dejavu-core fonts-dejavu-extra
)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(
        googletest libgtest-dev libgmock-dev
        xvfb xauth xdotool imagemagick x11-utils
        clang libclang-rt-14-dev
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
    sudo=()
elif command -v sudo >/dev/null; then
    sudo=(sudo)
else
    echo "error: these Debian packages are missing and I am neither root nor able to use sudo:" >&2
    echo "  ${missing[*]}" >&2
    echo "Install them with apt-get as root, then run this again." >&2
    exit 1
fi

if ! "${sudo[@]}" apt-get update -qq || ! DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"; then
    echo "error: apt-get could not install: ${missing[*]}" >&2
    echo "Check the network and the package sources, then run this again." >&2
    exit 1
fi
