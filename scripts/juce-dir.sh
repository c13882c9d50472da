# Sourced by the scripts: where JUCE 8 comes from. A value of ORVEL_JUCE_DIR
# already in the environment stands; else the JUCE tree shared beside the
# repository (../shared/juce-8.0.9) when it is there; else nothing, and the
# build fetches JUCE itself.
if [[ -z "${ORVEL_JUCE_DIR:-}" && -f "$root/../shared/juce-8.0.9/CMakeLists.txt" ]]; then
    ORVEL_JUCE_DIR=$(cd "$root/../shared/juce-8.0.9" && pwd)
fi
[[ -n "${ORVEL_JUCE_DIR:-}" ]] && export ORVEL_JUCE_DIR
true
