// Message bodies, one after another, into the joystick calibration as an
// instrument streams its positions; then the values it would send back and
// the picture it paints.

#include "FuzzInput.h"
#include "wizards/JoystickCalibration.h"

#include <cmath>
#include <cstring>

namespace
{
/** What a message changes in the model, compared bytewise. */
struct Snapshot
{
    explicit Snapshot (const JoystickCalibration& c)
    {
        std::memcpy (directions, &c.up, sizeof (Direction));
        std::memcpy (directions + 1, &c.down, sizeof (Direction));
        std::memcpy (directions + 2, &c.left, sizeof (Direction));
        std::memcpy (directions + 3, &c.right, sizeof (Direction));
        std::memcpy (trail, c.trail, sizeof (trail));
        counts[0] = c.trailCount;
        counts[1] = c.trailIndex;
        centre[0] = c.centreX;
        centre[1] = c.centreY;
        centreFound = c.centreFound ? 1 : 0;
    }

    bool operator== (const Snapshot& o) const { return std::memcmp (this, &o, sizeof (Snapshot)) == 0; }

    using Direction = JoystickCalibration::Direction;
    Direction directions[4];
    JoystickCalibration::Point trail[JoystickCalibration::trailSize];
    int counts[2];
    float centre[2];
    int centreFound;   // an int, so that the snapshot has no padding to compare
};

void checkDirection (const JoystickCalibration::Direction& d)
{
    FUZZ_CHECK (d.count >= 0 && d.count <= JoystickCalibration::Direction::size);
    FUZZ_CHECK (d.index >= 0 && d.index < JoystickCalibration::Direction::size);
    FUZZ_CHECK (std::isfinite (d.maxValue) && d.maxValue >= 0.0f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    startJuce();

    FuzzInput input (data, size);
    auto calibration = std::make_unique<JoystickCalibration>();

    while (! input.isEmpty())
    {
        const auto body = input.chunk();
        const Snapshot before (*calibration);

        if (! calibration->handleSysEx (body.data(), (int) body.size()))
            FUZZ_CHECK (Snapshot (*calibration) == before);

        for (auto* d : { &calibration->up, &calibration->down, &calibration->left, &calibration->right })
            checkDirection (*d);

        FUZZ_CHECK (calibration->trailCount >= 0 && calibration->trailCount <= JoystickCalibration::trailSize);
        FUZZ_CHECK (calibration->trailIndex >= 0 && calibration->trailIndex < JoystickCalibration::trailSize);
    }

    calibration->isComplete();

    // Whatever was measured, every value goes out as two data bytes.
    const auto values = calibration->getCalibrationValues();

    for (size_t i = 0; i < values.size(); ++i)
    {
        FUZZ_CHECK (values[i] <= 4095);
        FUZZ_CHECK (isWellFormedSysEx (JoystickCalibration::createCalibrationValueMessage ((int) i, values[i])));
    }

    juce::Image picture (juce::Image::ARGB, 400, 320, true);
    juce::Graphics g (picture);
    calibration->paint (g);
    return 0;
}
