#include "wizards/WizardBase.h"

#include "wizards/Fonts.h"

#include <cmath>

// The stage bodies share one look: fixed pixel positions in the main
// component's space, right of the frame's divider at x 163.
namespace
{
const juce::Colour white { 0xffffffff };
const juce::Colour grey { 0xffc0c0c0 };
const juce::Colour barGrey { 0xffd0d0d0 };
const juce::Colour black { 0xff000000 };

constexpr float textLeft = 196.0f;
constexpr float lineSpacing = 18.0f;

constexpr int rowTop = 88;
constexpr int rowSpacing = 64;
// Six pixels below rowTop, so the bar lines up with its row's text. Rows and bars step by the same
// rowSpacing, so a change to rowTop needs the same change here.
constexpr int barTop = 94;
constexpr int barLeft = 512;
constexpr int barWidth = 140;
constexpr int barHeight = 19;

constexpr float strokeThickness = 2.0f;

// Uses the font and colour already set on the context, so callers set both first. The final true
// ends text that is too wide with an ellipsis.
void drawTextIn (juce::Graphics& g, const juce::String& text, float x, float y, float width, float height,
                 juce::Justification justification)
{
    g.drawText (text, juce::Rectangle<float> (x, y, width, height), justification, true);
}

struct CautionLine
{
    bool bold;
    const char* text;
    float x, y;
};

// The first two entries share y 394 and read as one line in two weights. The plain text starts at
// x 324 to clear the bold word, so this gap depends on the font size.
constexpr CautionLine cautionLines[] {
    { true, "CAUTION:", 236.0f, 394.0f },
    { false, "Turning off your synth during a bootloader", 324.0f, 394.0f },
    { false, "update can permanently stop it working.", 236.0f, 412.0f },
    { true, "Ensure that the power or USB cable is", 236.0f, 436.0f },
    { true, "securely connected during this upgrade!", 236.0f, 454.0f },
};
} // namespace

void WizardBase::drawTextLine (juce::Graphics& g, float line, const juce::String& text) const
{
    g.setFont (makeFont (16.0f));
    g.setColour (white);

    // Truncated in single precision, so line 1.2 lands on whole pixel 85.
    const float y = 64.0f - std::trunc (line * -lineSpacing);
    drawTextIn (g, text, textLeft, y, 500.0f, 500.0f, juce::Justification::topLeft);
}

void WizardBase::paintImageRow (juce::Graphics& g, int index, const ImageRow& row) const
{
    // Top of the row: 88 for row 0, 152 for row 1.
    const auto b = (float) (rowTop + rowSpacing * index);

    if (index == 0)
    {
        g.setColour (grey);
        g.setFont (makeFont (16.0f, juce::Font::italic));
        drawTextIn (g, "On device:", 408.0f, b - 24.0f, 120.0f, 32.0f, juce::Justification::centred);
        drawTextIn (g, "Available:", 300.0f, b - 24.0f, 120.0f, 32.0f, juce::Justification::centred);
    }

    g.setColour (white);
    g.setFont (makeFont (16.0f));
    drawTextIn (g, row.name, textLeft, b, 140.0f, 32.0f, juce::Justification::left);

    g.setFont (makeFont (20.0f));
    drawTextIn (g, row.deviceVersion, 408.0f, b, 120.0f, 32.0f, juce::Justification::centred);
    drawTextIn (g, row.availableVersion, 300.0f, b, 120.0f, 32.0f, juce::Justification::centred);

    // The marker sits where the two version columns overlap.
    const auto order = row.deviceVersion.compare (row.availableVersion);

    // Text comparison: "1.2" on the device against "1.3" available is negative and draws the
    // triangle. A device version that sorts higher gets no marker.
    if (order < 0)
    {
        juce::Path triangle;
        triangle.startNewSubPath (408.0f, b + 6.0f);
        triangle.lineTo (417.0f, b + 15.0f);
        triangle.lineTo (408.0f, b + 24.0f);
        triangle.closeSubPath();
        g.fillPath (triangle);
    }
    else if (order == 0)
    {
        g.drawLine (408.0f, b + 14.0f, 417.0f, b + 14.0f, strokeThickness);
        g.drawLine (408.0f, b + 21.0f, 417.0f, b + 21.0f, strokeThickness);
    }

    g.setColour (grey);
    g.drawLine (textLeft, b + 34.0f, 656.0f, b + 34.0f, strokeThickness);

    paintRowProgress (g, index, row);
}

void WizardBase::paintRowProgress (juce::Graphics& g, int index, const ImageRow& row) const
{
    // NotToUpload draws no bar, while Queued passes and shows an empty frame.
    if (row.status < ImageRow::Queued || row.status > ImageRow::Done)
        return;

    const juce::Rectangle<int> bar (barLeft, barTop + rowSpacing * index, barWidth, barHeight);

    g.setColour (barGrey);
    g.drawRect (bar.toFloat(), strokeThickness);

    // Progress is a fraction of the bar: 0.5 fills 70 of 140 pixels.
    if (row.progress > 0.0f)
        g.fillRect (bar.withWidth ((int) (row.progress * (float) barWidth)));

    // Drawn after the fill so that the black text stays on top of it.
    if (row.status == ImageRow::Restarting || row.status == ImageRow::Done)
    {
        g.setFont (makeFont (14.0f));
        g.setColour (black);
        g.drawText (row.status == ImageRow::Restarting ? "Busy ..." : "Done", bar.toFloat(),
                    juce::Justification::centred, true);
    }
}

void WizardBase::paintBootloaderCaution (juce::Graphics& g) const
{
    g.setColour (white);

    for (const auto& line : cautionLines)
    {
        g.setFont (makeFont (16.0f, line.bold ? juce::Font::bold : juce::Font::plain));
        drawTextIn (g, line.text, line.x, line.y, 500.0f, 500.0f, juce::Justification::topLeft);
    }
}
