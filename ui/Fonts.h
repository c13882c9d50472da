#pragma once

#include <JuceHeader.h>

/** The one place where the program makes a font: JUCE's default typeface at
    a height, in a style given by juce::Font's flags (plain, bold, italic).
    Uses juce::FontOptions where JUCE has it (JUCE 8 and later). */
inline juce::Font makeFont (float height, int styleFlags = juce::Font::plain)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::Font (juce::FontOptions (height, styleFlags));
#else
    return juce::Font (height, styleFlags);
#endif
}
