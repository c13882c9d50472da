#pragma once

#include <JuceHeader.h>

/** A horizontal bar for a value of 0 to 127, starting at 64, labelled with
    the value less 64 and its sign. A press sets the value under the mouse; a
    drag follows the mouse and stops at either end.

    Its timer serves only to repaint it 10 ms after the last change of value
    or hover state, so a burst of changes costs one repaint; the listener, in
    contrast, hears of every change at once.

    Message thread only. The owner sets the size and position and handles the
    arrow keys (through setValue).
*/
class GUISlider : public juce::Component,
                  public juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called on the message thread, inside the setValue, press or drag
            that changed the value. */
        virtual void sliderValueChanged (juce::uint8 value) = 0;
    };

    static constexpr juce::uint8 maxValue = 127;
    static constexpr juce::uint8 centreValue = 64;

    /** The listener is not owned and must outlive the slider; may be null. */
    explicit GUISlider (Listener* listener);
    ~GUISlider() override = default;

    /** Does nothing when the value is unchanged; otherwise stores it, schedules
        a repaint and tells the listener before returning. Values above 127
        are taken as 127. */
    void setValue (juce::uint8 newValue);
    juce::uint8 getValue() const noexcept { return value; }

    /** The label shown for a value: "0" at the centre, else the sign and two
        digits of the distance from it ("-64", "-09", "+05", "+63"). */
    static juce::String labelFor (juce::uint8 value);

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    void setHovered (bool isOver);

    /** The value for an x position in the slider, held within 0 to 127. */
    juce::uint8 valueAtX (int x) const;

    Listener* listener;
    juce::uint8 value = centreValue;
    bool hovered = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUISlider)
};
