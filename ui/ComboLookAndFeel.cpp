/*
 * Writes a table of colour ids into this object once, at construction. JUCE's default
 * look-and-feel is left alone, so the colours show only through components that use this object.
 */
#include "ui/ComboLookAndFeel.h"

ComboLookAndFeel::ComboLookAndFeel()
{
    static constexpr struct
    {
        int id;
        juce::uint32 argb;
    } colours[] = {
        { juce::ComboBox::backgroundColourId, 0xff202020 },
        { juce::ComboBox::buttonColourId, 0xff808080 },
        { juce::ComboBox::outlineColourId, 0xffffffff },
        { juce::PopupMenu::backgroundColourId, 0xff202020 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff808080 },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
    };

    for (const auto& c : colours)
        setColour (c.id, juce::Colour (c.argb));
}
