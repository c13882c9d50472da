/*
 * Draws a captioned button from two flags, highlighted and hovered, and reports presses to its
 * listener. Only hover changes start the repaint timer, so an owner that writes highlighted must
 * get the button repainted itself.
 */
#include "ui/GUIButton.h"

#include "ui/ControlRepaint.h"

namespace
{
struct ButtonScheme
{
    juce::uint32 fill;
    juce::uint32 outline;    // also the caption's colour
};

// Indexed by [highlighted][hovered].
constexpr ButtonScheme buttonSchemes[2][2] = {
    { { 0xff181818, 0xffe0e0e0 }, { 0xff343434, 0xffffffff } },
    { { 0xff127244, 0xffe0e0e0 }, { 0xff12924c, 0xffffffff } },
};
} // namespace

GUIButton::GUIButton (Listener* l) : listener (l) {}

void GUIButton::mouseEnter (const juce::MouseEvent&) { setHovered (true); }
void GUIButton::mouseExit (const juce::MouseEvent&) { setHovered (false); }

void GUIButton::setHovered (bool isOver)
{
    hovered = isOver;
    // Starting a running timer restarts its countdown: leaving and re-entering within 10 ms gives
    // one repaint, in the last state.
    startTimer (controlRepaintDelayMs);
}

void GUIButton::mouseDown (const juce::MouseEvent&)
{
    if (listener != nullptr)
        listener->buttonClicked (this);
}

void GUIButton::timerCallback()
{
    // JUCE timers repeat until stopped; without this the button would repaint every 10 ms.
    stopTimer();
    repaint();
}

void GUIButton::paint (juce::Graphics& g)
{
    const auto& scheme = buttonSchemes[highlighted ? 1 : 0][hovered ? 1 : 0];
    const auto w = getWidth();
    const auto h = getHeight();
    const juce::Rectangle<float> bounds (0.0f, 0.0f, (float) w, (float) h);

    g.setColour (juce::Colour (scheme.fill));
    g.fillRect (0, 0, w, h);

    g.setColour (juce::Colour (scheme.outline));
    g.drawRect (bounds, 2.0f);

    g.setFont (16.0f);
    g.drawText (text, bounds, juce::Justification::centred, true);
}
