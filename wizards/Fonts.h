#pragma once

#include <JuceHeader.h>

/** The one place where the program makes a font: JUCE's default typeface at
    a height, in a style given by juce::Font's flags (plain, bold, italic),
    from a juce::FontOptions, so that text is laid out with JUCE's portable
    metrics. Where the typeface has no face called "Italic" (DejaVu has
    "Oblique"), JUCE slants the upright face. */
juce::Font makeFont (float height, int styleFlags = juce::Font::plain);
