#include "ui/GUISlider.h"

#include "ui/ControlRepaint.h"

GUISlider::GUISlider (Listener* l) : listener (l) {}

void GUISlider::setValue (juce::uint8 newValue)
{
    // The value goes out as a MIDI data byte: never above 127.
    newValue = juce::jmin (newValue, maxValue);

    if (newValue == value)
        return;

    value = newValue;
    startTimer (controlRepaintDelayMs);

    if (listener != nullptr)
        listener->sliderValueChanged (value);
}

juce::String GUISlider::labelFor (juce::uint8 v)
{
    const int d = (int) v - centreValue;
    const int magnitude = std::abs (d);

    juce::String label;
    if (d > 0)
        label << '+';
    else if (d < 0)
        label << '-';

    label << juce::String (magnitude / 10);
    if (d != 0)
        label << juce::String (magnitude % 10);

    return label;
}

void GUISlider::mouseEnter (const juce::MouseEvent&) { setHovered (true); }
void GUISlider::mouseExit (const juce::MouseEvent&) { setHovered (false); }

void GUISlider::setHovered (bool isOver)
{
    hovered = isOver;
    startTimer (controlRepaintDelayMs);
}

void GUISlider::timerCallback()
{
    stopTimer();
    repaint();
}

juce::uint8 GUISlider::valueAtX (int x) const
{
    const int w = getWidth();
    if (w <= 0)
        return value;

    // Truncating integer arithmetic, as the split in paint uses, so a press
    // lands on the value whose bar end lies at or left of the mouse.
    return (juce::uint8) juce::jlimit (0, (int) maxValue, x * maxValue / w);
}

void GUISlider::mouseDown (const juce::MouseEvent& e)
{
    setValue (valueAtX (e.getMouseDownX()));
}

void GUISlider::mouseDrag (const juce::MouseEvent& e)
{
    setValue (valueAtX (e.getMouseDownX() + e.getDistanceFromDragStartX()));
}

void GUISlider::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    const int split = value * w / maxValue;

    const auto light = juce::Colour (hovered ? 0xffffffff : 0xffe0e0e0);
    const auto dark = juce::Colour (hovered ? 0xff343434 : 0xff181818);

    g.setColour (dark);
    g.fillRect (split, 0, w - split, h);

    g.setColour (light);
    g.fillRect (0, 0, split, h);
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) w, (float) h), 2.0f);

    g.setFont (18.0f);

    // From the centre up the label ends 3 pixels left of the split, on the
    // light part; below the centre it starts 4 pixels right of it, on the dark.
    const auto label = labelFor (value);
    if (value >= centreValue)
    {
        g.setColour (juce::Colours::black);
        g.drawText (label, juce::Rectangle<float> (0.0f, 0.0f, (float) (split - 3), (float) h),
                    juce::Justification::right, true);
    }
    else
    {
        g.setColour (light);
        g.drawText (label, juce::Rectangle<float> ((float) (split + 4), 0.0f, (float) (w - split - 3), (float) h),
                    juce::Justification::left, true);
    }
}
