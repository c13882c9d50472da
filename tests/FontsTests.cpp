#include "PaintingHelpers.h"
#include "wizards/Fonts.h"

#include <gtest/gtest.h>

namespace
{
/** Paints "l" (one upright stroke in the plain style) at height 80 and gives
    the mean x of its ink in the top and in the bottom quarter of the glyph. */
std::pair<float, float> strokeCentres (const juce::Font& font)
{
    const auto picture = painting::paintInto (120, 120, [&] (juce::Graphics& g) {
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawText ("l", juce::Rectangle<float> (10.0f, 5.0f, 100.0f, 110.0f), juce::Justification::centred, false);
    });

    int top = picture.getHeight(), bottom = -1;
    for (int y = 0; y < picture.getHeight(); ++y)
        for (int x = 0; x < picture.getWidth(); ++x)
            if (picture.getPixelAt (x, y).getAlpha() > 128)
            {
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }

    auto meanX = [&] (int from, int to) {
        float sum = 0.0f, weight = 0.0f;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
            {
                const auto a = (float) picture.getPixelAt (x, y).getAlpha();
                sum += a * (float) x;
                weight += a;
            }
        return weight > 0.0f ? sum / weight : -1.0f;
    };

    const int quarter = (bottom - top + 1) / 4;
    return { meanX (top, top + quarter), meanX (bottom + 1 - quarter, bottom + 1) };
}
} // namespace

// DejaVu, the default typeface here, has "Oblique" where other typefaces have
// "Italic"; the italic headings must come out slanted all the same.
TEST (Fonts, TheItalicStyleLeansRightAndThePlainStandsUpright)
{
    const auto [plainTop, plainBottom] = strokeCentres (makeFont (80.0f));
    const auto [italicTop, italicBottom] = strokeCentres (makeFont (80.0f, juce::Font::italic));

    EXPECT_NEAR (plainTop, plainBottom, 0.5f);
    EXPECT_GT (italicTop - italicBottom, 2.5f);    // JUCE slants it by about a tenth
}
