#pragma once

#include <JuceHeader.h>

/** The one place where the program makes a font: JUCE's default typeface at
    a height, in a style given by juce::Font's flags (plain, bold, italic).
    Uses juce::FontOptions where JUCE has it (JUCE 8 and later).

    Where the default typeface names its slanted face "Oblique" rather than
    "Italic" (DejaVu, the usual default on Linux), JUCE 7 would fall back to
    the upright face; the italic style then asks for the oblique face. */
juce::Font makeFont (float height, int styleFlags = juce::Font::plain);
