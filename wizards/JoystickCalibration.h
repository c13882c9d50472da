#pragma once

#include "wizards/PlatformCriticalSection.h"

#include <array>

/** The joystick calibration of a model wizard's joystick stage: collects the
    positions the instrument streams, learns the reach in four directions and
    the resting centre, paints the calibration box and gives the six
    calibration values to send back.

    Positions arrive on the MIDI input thread (handleSysEx), where the wizard
    also asks isComplete; everything else runs on the message thread. `lock` guards every member and is the
    innermost lock of the program: nothing else is taken while it is held.
*/
class JoystickCalibration
{
public:
    /** The samples of one direction, each a distance along its axis. */
    struct Direction
    {
        static constexpr int size = 60;

        void reset();

        float maxValue = 0.0f;
        int count = 0;
        int index = 0;
        float values[size] = {};
    };

    struct Point
    {
        float x = 0.0f, y = 0.0f;
    };

    static constexpr int trailSize = 40;

    JoystickCalibration();
    ~JoystickCalibration();

    void reset();

    /** A message body (the bytes after F0, `size` of them up to the F7):
        true when it is a joystick position, whether or not a direction took
        it; false, with nothing changed, for anything else. */
    bool handleSysEx (const juce::uint8* body, int size);

    bool isComplete();
    void paint (juce::Graphics& g);
    std::array<juce::uint16, 6> getCalibrationValues();

    // The joystick commands.
    static juce::MidiMessage createStreamingMessage (bool on);
    static juce::MidiMessage createCalibrationValueMessage (int index, juce::uint16 value);

    Direction up, down, left, right;
    int trailCount = 0;
    int trailIndex = 0;
    Point trail[trailSize];
    float centreX = 0.0f, centreY = 0.0f;
    bool centreFound = false;
    PlatformCriticalSection lock;

private:
    void addTrailSample (float x, float y);
    void updateStatistics (Direction& direction);
    void paintTrail (juce::Graphics& g);

    JUCE_DECLARE_NON_COPYABLE (JoystickCalibration)
};
