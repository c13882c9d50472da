#include "ui/Fonts.h"

namespace
{
    /** The default typeface's family and the name of its slanted style, or
        an empty name when it has a face called "Italic" (or none at all). */
    struct SlantedStyle
    {
        juce::String family, style;
    };

    SlantedStyle findSlantedStyle()
    {
        const auto family = juce::Font (juce::FontOptions (16.0f)).getTypefacePtr()->getName();
        const auto styles = juce::Font::findAllTypefaceStyles (family);

        if (styles.contains ("Italic") || ! styles.contains ("Oblique"))
            return {};

        return { family, "Oblique" };
    }
} // namespace

juce::Font makeFont (float height, int styleFlags)
{
    if (styleFlags == juce::Font::italic)
    {
        static const auto slanted = findSlantedStyle();
        if (slanted.style.isNotEmpty())
            return juce::Font (juce::FontOptions (slanted.family, slanted.style, height));
    }

    return juce::Font (juce::FontOptions (height, styleFlags));
}
