#include <JuceHeader.h>
#include <gtest/gtest.h>

// Starting JUCE's GUI support here makes the test thread the message thread,
// so timers, graphics and the message manager work in every test. Tests drive
// the scanner's and the engine's timer callbacks themselves, tick by tick.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
