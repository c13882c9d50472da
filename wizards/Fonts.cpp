/*
 * Builds a new juce::Font on every call and caches nothing.
 */
#include "wizards/Fonts.h"

juce::Font makeFont (float height, int styleFlags)
{
    return juce::Font (juce::FontOptions (height, styleFlags));
}
