#pragma once

#include <JuceHeader.h>

/** A flat push button with a caption, a green (highlighted) or dark grey
    scheme and a hover state. It fires as soon as the mouse is pressed on it,
    with any mouse button; releasing the mouse changes nothing.

    Its timer serves only to repaint it 10 ms after the last hover change, so
    a burst of changes costs one repaint.

    Message thread only. The owner sets the size, the position, `highlighted`
    and the caption, and handles the keys that act on the button.
*/
class GUIButton : public juce::Component,
                  public juce::Timer
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Called on the message thread, inside the press that caused it. */
        virtual void buttonClicked (GUIButton* button) = 0;
    };

    /** The listener is not owned and must outlive the button; may be null. */
    explicit GUIButton (Listener* listener);
    ~GUIButton() override = default;

    /** Stores the caption without repainting: it shows at the next repaint. */
    void setText (const juce::String& newText) { text = newText; }
    const juce::String& getText() const noexcept { return text; }

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

    /** The green scheme; the owner writes it directly. */
    bool highlighted = false;

private:
    void setHovered (bool isOver);

    Listener* listener;
    bool hovered = false;
    juce::String text;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GUIButton)
};
