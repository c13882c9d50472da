#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Starting JUCE's GUI support here makes the test thread the message thread,
// so timers, graphics and the message manager work in every test. Tests drive
// the scanner's and the engine's timer callbacks themselves, tick by tick.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // The tests paint into images and need no display. JUCE would otherwise
    // connect to whatever X server runs as :0 (another test's Xvfb, say) and
    // die with it; ORVEL_TEST_DISPLAY names a display to use on purpose.
   #if JUCE_LINUX || JUCE_BSD
    if (const char* display = std::getenv ("ORVEL_TEST_DISPLAY"))
        setenv ("DISPLAY", display, 1);
    else
        setenv ("DISPLAY", ":65535", 1);
   #endif

    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
