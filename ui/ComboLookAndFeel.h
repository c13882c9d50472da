#pragma once

#include <JuceHeader.h>

/** The look of the firmware list's choice boxes and of the lists they drop
    down: JUCE's V4 look with six colours of our own. It must outlive every
    component that uses it. */
class ComboLookAndFeel : public juce::LookAndFeel_V4
{
public:
    ComboLookAndFeel();
};
