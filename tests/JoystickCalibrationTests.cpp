/*
 * Feeds raw joystick positions to a JoystickCalibration as SysEx bodies and compares the decoded
 * trail, the samples of the four directions, the centre, the outgoing messages and the painted box
 * with worked values. Positions go in through sendPosition, from which sendCircle, sendRest and
 * calibrateFully build longer sequences. The order of calls matters, because a centre is judged on
 * the last forty positions and a direction keeps its last sixty samples. The painting tests draw
 * on a known background and read pixel colours back. The last test shares one model between a
 * streaming thread and the test's own thread.
 */
#include "PaintingHelpers.h"
#include "wizards/JoystickCalibration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using ::testing::ElementsAreArray;

namespace
{
// A position is raw / 2048 - 1, so raw 2048 is exactly 0, raw 0 is -1 and raw 4096 is 1. The
// largest 12-bit value, 4095, falls just short of 1 at 0.9995.
constexpr int middle = 2048;

// The bytes between F0 and F7 of a joystick position, each axis high seven
// bits first; a raw value beyond 16383 gives a high byte of 80 or more.
std::array<juce::uint8, 8> positionBody (int rawX, int rawY)
{
    // The first four bytes must match for the message to be taken as a position. Raw 2458 is 19 *
    // 128 + 26, so it is sent as 13 1A.
    return { 0x00, 0x5e, 0x33, 0x40,
             (juce::uint8) (rawX >> 7), (juce::uint8) (rawX & 0x7f),
             (juce::uint8) (rawY >> 7), (juce::uint8) (rawY & 0x7f) };
}

bool sendPosition (JoystickCalibration& model, int rawX, int rawY)
{
    const auto body = positionBody (rawX, rawY);
    // The body goes in without F0 and F7. The result tells whether the model took it as a
    // position, which most sequences below leave unchecked.
    return model.handleSysEx (body.data(), (int) body.size());
}

// The inverse of the model's decoding, rounded to a whole raw unit. 0.5 gives 3072 and comes back
// exactly, but 0.9 gives 3891 and comes back as 0.8999, so checks on such values need a tolerance.
int rawOf (float v) { return (int) std::lround ((v + 1.0f) * 2048.0f); }

// The step count should be divisible by four, so that a point falls exactly on each axis and the
// full radius is reached there: with 120 steps these are steps 0, 30, 60 and 90.
void sendCircle (JoystickCalibration& model, float radius, int steps = 120)
{
    for (int i = 0; i < steps; ++i)
    {
        const auto a = juce::MathConstants<double>::twoPi * i / steps;
        sendPosition (model, middle + (int) std::lround (radius * 2048 * std::cos (a)),
                      middle + (int) std::lround (radius * 2048 * std::sin (a)));
    }
}

// The default count fills the whole trail ring, so nothing sent earlier can widen the spread that
// the model looks at when it seeks a centre.
void sendRest (JoystickCalibration& model, int rawX = middle, int rawY = middle, int count = JoystickCalibration::trailSize)
{
    for (int i = 0; i < count; ++i)
        sendPosition (model, rawX, rawY);
}

// Full reach on every axis, then a rest in the middle.
void calibrateFully (JoystickCalibration& model)
{
    // Raw 4096 is one more than twelve bits hold, but it decodes to exactly 1.0, which makes the
    // right and up reaches equal to the left and down ones at raw 0.
    sendPosition (model, 4096, middle);
    sendPosition (model, 0, middle);
    sendPosition (model, middle, 4096);
    sendPosition (model, middle, 0);
    // The rest comes after the reaches, so it also pushes their positions out of the trail. The
    // directions keep their samples, since the middle belongs to none of them.
    sendRest (model);
}

std::vector<juce::uint8> bytesOf (const juce::MidiMessage& m)
{
    // Copies the bytes, so the result stays valid after the temporary message it was taken from is
    // gone.
    return { m.getRawData(), m.getRawData() + m.getRawDataSize() };
}

// Every field of the model, in order, to tell whether anything changed.
std::vector<float> stateOf (const JoystickCalibration& model)
{
    std::vector<float> state;

    // Goes through pointers so that the directions are not copied. A field added to the model has
    // to be added here too, or the refusal test cannot notice a change to it.
    for (const auto* d : { &model.up, &model.down, &model.left, &model.right })
    {
        state.insert (state.end(), { d->maxValue, (float) d->count, (float) d->index });
        state.insert (state.end(), std::begin (d->values), std::end (d->values));
    }

    state.insert (state.end(), { (float) model.trailCount, (float) model.trailIndex, model.centreX, model.centreY,
                                 model.centreFound ? 1.0f : 0.0f });

    // Takes every slot of the ring, not just the trailCount newest ones, so that a write into an
    // unused slot shows as well.
    for (const auto& p : model.trail)
        state.insert (state.end(), { p.x, p.y });

    return state;
}

enum class Taken { none, right, up, down, left };

// The pointer leads into the model and is valid as long as the model is. Taken::none gives null,
// which callers have to expect.
const JoystickCalibration::Direction* directionOf (const JoystickCalibration& model, Taken taken)
{
    switch (taken)
    {
        case Taken::right: return &model.right;
        case Taken::up: return &model.up;
        case Taken::down: return &model.down;
        case Taken::left: return &model.left;
        case Taken::none: break;
    }
    return nullptr;
}

// Checks that exactly one direction, or none, holds one sample, and returns it.
float onlySampleIn (const JoystickCalibration& model, Taken taken)
{
    float sample = 0.0f;

    // Leaves out Taken::none, so directionOf never gives null here. With none as the expected
    // direction, all four counts must be 0 and the result is 0.
    for (auto t : { Taken::right, Taken::up, Taken::down, Taken::left })
    {
        const auto* d = directionOf (model, t);
        EXPECT_EQ (d->count, t == taken ? 1 : 0) << "direction " << (int) t;
        // Slot 0 holds the sample because the callers use a new model that has received one
        // position.
        if (t == taken)
            sample = d->values[0];
    }

    return sample;
}
} // namespace

TEST (JoystickCalibrationTest, MessagesThatAreNoJoystickPositionAreRefusedAndChangeNothing)
{
    JoystickCalibration model;
    sendCircle (model, 0.8f);
    // Gives the model a state in which a change would show: samples in all four directions, a
    // centre away from zero at (2 / 2048, -8 / 2048), and 45 positions, five more than the ring
    // holds, so that its write position is not at the start.
    sendRest (model, 2050, 2040, 45);
    const auto before = stateOf (model);

    const std::vector<std::vector<juce::uint8>> refused {
        { 0x00, 0x5e, 0x33, 0x40, 0x18, 0x00, 0x10, 0x00, 0x00 }, // nine bytes
        { 0x00, 0x5e, 0x33, 0x40, 0x18, 0x00, 0x10 },             // seven bytes
        { 0x00, 0x5e, 0x33, 0x41, 0x18, 0x00, 0x10, 0x00 },       // command 41
        { 0x00, 0x5e, 0x34, 0x40, 0x18, 0x00, 0x10, 0x00 },       // another manufacturer
        { 0x01, 0x5e, 0x33, 0x40, 0x18, 0x00, 0x10, 0x00 },
        { 0x00, 0x5e, 0x33, 0x00, 0x7f, 0x00, 0x10, 0x00 },       // our own command 00
        {},
    };

    // Compared once after all the refusals, the state shows whether any one of them left a trace.
    for (const auto& body : refused)
        EXPECT_FALSE (model.handleSysEx (body.data(), (int) body.size())) << ::testing::PrintToString (body);

    // The length is that of a genuine position, so the refusal has to come from the null pointer
    // and not from the size.
    EXPECT_FALSE (model.handleSysEx (nullptr, 8));
    EXPECT_EQ (stateOf (model), before);
}

TEST (JoystickCalibrationTest, PositionsAreDecodedAndTakenByTheDirectionTheyPointTo)
{
    struct Row
    {
        int rawX, rawY;
        float x, y;
        Taken taken;
        float sample;
    };

    // The reach bound is 0.2 of the way from the middle: 410 raw units are 410 / 2048 = 0.2002 and
    // count, 409 are 0.1997 and do not. In the last row 16384 / 2048 - 1 gives 7, which shows that
    // the model does not limit what it decodes.
    const Row rows[] = {
        { 2048, 2048, 0.0f, 0.0f, Taken::none, 0.0f },                       // F0 00 5E 33 40 10 00 10 00 F7
        { 2458, 2048, 0.2001953125f, 0.0f, Taken::right, 0.2001953125f },     // just beyond the reach bound
        { 2457, 2048, 0.19970703f, 0.0f, Taken::none, 0.0f },                 // just inside it
        { 3048, 3048, 0.48828125f, 0.48828125f, Taken::none, 0.0f },          // 45 degrees: between directions
        { 0, 2048, -1.0f, 0.0f, Taken::left, 1.0f },                          // 180 degrees
        { 4095, 2048, 0.99951171875f, 0.0f, Taken::right, 0.99951171875f },
        { 2048, 4096, 0.0f, 1.0f, Taken::up, 1.0f },
        { 2048, 0, 0.0f, -1.0f, Taken::down, 1.0f },
        { 16384, 2048, 7.0f, 0.0f, Taken::right, 7.0f },                      // high byte 80, taken as it is
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (::testing::Message() << "raw " << row.rawX << ", " << row.rawY);
        JoystickCalibration model;

        EXPECT_TRUE (sendPosition (model, row.rawX, row.rawY));
        // Even a position that no direction takes goes into the trail, because the search for a
        // centre needs the positions near the middle.
        EXPECT_EQ (model.trailCount, 1);
        EXPECT_FLOAT_EQ (model.trail[0].x, row.x);
        EXPECT_FLOAT_EQ (model.trail[0].y, row.y);
        EXPECT_FLOAT_EQ (onlySampleIn (model, row.taken), row.sample);

        if (const auto* d = directionOf (model, row.taken))
        {
            // An exact comparison works here, as dividing a whole raw value by 2048 leaves no
            // rounding error in a float.
            EXPECT_EQ (d->maxValue, row.sample);
        }
    }
}

TEST (JoystickCalibrationTest, EachDirectionTakesOnlyTheAnglesStrictlyWithinThirtyDegreesOfItsAxis)
{
    // The rows stay a degree away from the 30 degree bounds. Rounding to whole raw units at a
    // distance of 1000 turns a point by less than a tenth of a degree, so it cannot carry a row
    // over a bound.
    const std::pair<int, Taken> rows[] = {
        { 0, Taken::right },   { 29, Taken::right }, { -29, Taken::right }, { 31, Taken::none },  { -31, Taken::none },
        { 45, Taken::none },   { 59, Taken::none },  { 61, Taken::up },     { 90, Taken::up },    { 119, Taken::up },
        { 121, Taken::none },  { 135, Taken::none }, { 149, Taken::none },  { 151, Taken::left }, { 180, Taken::left },
        { -151, Taken::left }, { -149, Taken::none }, { -135, Taken::none }, { -121, Taken::none },
        { -119, Taken::down }, { -90, Taken::down }, { -61, Taken::down },  { -59, Taken::none }, { -45, Taken::none },
    };

    for (const auto& [degrees, taken] : rows)
    {
        SCOPED_TRACE (::testing::Message() << degrees << " degrees");
        JoystickCalibration model;
        const auto a = degrees * juce::MathConstants<double>::pi / 180.0;

        // A distance of 1000 raw units is about 0.49, well beyond the reach bound, so the angle
        // alone decides which direction takes the position.
        EXPECT_TRUE (sendPosition (model, middle + (int) std::lround (1000 * std::cos (a)),
                                   middle + (int) std::lround (1000 * std::sin (a))));

        // The sample is the distance along the direction's own axis.
        const auto& p = model.trail[0];
        // At 29 degrees, for example, right holds about 0.427, the x part, and not the full
        // distance of 0.488.
        const auto sample = onlySampleIn (model, taken);
        switch (taken)
        {
            case Taken::right: EXPECT_EQ (sample, p.x); break;
            case Taken::up: EXPECT_EQ (sample, p.y); break;
            case Taken::down: EXPECT_EQ (sample, -p.y); break;
            case Taken::left: EXPECT_EQ (sample, -p.x); break;
            case Taken::none: break;
        }
    }
}

TEST (JoystickCalibrationTest, ADirectionHoldsItsLastSixtySamplesAndTheirMaximum)
{
    JoystickCalibration model;

    // The farthest sample goes in first, into slot 0, so that it is the first to be overwritten.
    sendPosition (model, rawOf (0.9f), middle);
    EXPECT_EQ (model.right.maxValue, model.right.values[0]);
    EXPECT_NEAR (model.right.maxValue, 0.9f, 1e-3f);

    for (int i = 1; i < JoystickCalibration::Direction::size; ++i)
        sendPosition (model, rawOf (0.5f), middle);

    EXPECT_EQ (model.right.count, 60);
    // After sixty samples the write index has wrapped round to slot 0.
    EXPECT_EQ (model.right.index, 0);
    EXPECT_NEAR (model.right.maxValue, 0.9f, 1e-3f);

    // The 61st sample replaces the farthest, the oldest.
    sendPosition (model, rawOf (0.5f), middle);
    EXPECT_EQ (model.right.count, 60);
    EXPECT_EQ (model.right.index, 1);
    // The maximum has to be found again among the samples still held. A running maximum that only
    // ever grows would stay at 0.9 here.
    EXPECT_EQ (model.right.maxValue, 0.5f);
    EXPECT_EQ (model.left.count + model.up.count + model.down.count, 0);
}

TEST (JoystickCalibrationTest, NoCentreIsSoughtBeforeFortyPositionsSinceTheLastReset)
{
    JoystickCalibration model;
    sendRest (model, middle, middle, 39);
    EXPECT_FALSE (model.centreFound);
    sendRest (model, middle, middle, 1);
    EXPECT_TRUE (model.centreFound);

    // The ring still holds forty resting positions after the reset, but they are not this rest's.
    model.reset();
    EXPECT_FALSE (model.centreFound);
    // A reset starts the count again, so a rest needs its own forty positions however still the
    // joystick was before.
    sendRest (model, middle, middle, 39);
    EXPECT_FALSE (model.centreFound);
    sendRest (model, middle, middle, 1);
    EXPECT_TRUE (model.centreFound);
}

TEST (JoystickCalibrationTest, ARestIsJudgedOnTheSpreadAndTheLargestValuesOfTheLastFortyPositions)
{
    struct Row
    {
        const char* what;
        int x0, x1, y0, y1;
        bool found;
        float centreX, centreY;
    };

    // The spread bound is 0.03: 61 / 2048 is 0.0298 and passes, 62 / 2048 is 0.0303 and does not.
    // The largest value must also stay below 0.2, and it is compared with its sign, so -0.195
    // passes where 0.215 fails. The centre lies halfway between the two ends, as 2018 and 2079
    // give 2048.5.
    const Row rows[] = {
        { "x spread of 61 raw units (0.0298)", 2018, 2079, 2048, 2048, true, 0.5f / 2048, 0.0f },
        { "x spread of 62 raw units (0.0303)", 2018, 2080, 2048, 2048, false, 0, 0 },
        { "y spread of 61 raw units", 2048, 2048, 2018, 2079, true, 0.0f, 0.5f / 2048 },
        { "y spread of 62 raw units", 2048, 2048, 2018, 2080, false, 0, 0 },
        { "x from -0.215 to -0.195", 1608, 1648, 2048, 2048, true, -0.205078125f, 0.0f },
        { "x from 0.195 to 0.215", 2448, 2488, 2048, 2048, false, 0, 0 },
        { "y from -0.215 to -0.195", 2048, 2048, 1608, 1648, true, 0.0f, -0.205078125f },
        { "y from 0.195 to 0.215", 2048, 2048, 2448, 2488, false, 0, 0 },
        { "largest x 0.1997", 2400, 2457, 2048, 2048, true, (2428.5f - 2048) / 2048, 0.0f },
        { "largest x 0.2002", 2401, 2458, 2048, 2048, false, 0, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        JoystickCalibration model;

        // Twenty pairs make exactly forty positions, so the centre is judged once, with both ends
        // in the window equally often.
        for (int i = 0; i < JoystickCalibration::trailSize / 2; ++i)
        {
            sendPosition (model, row.x0, row.y0);
            sendPosition (model, row.x1, row.y1);
        }

        EXPECT_EQ (model.centreFound, row.found);
        // A row without a centre holds zeros for it that mean nothing, so they are not compared.
        if (row.found)
        {
            EXPECT_FLOAT_EQ (model.centreX, row.centreX);
            EXPECT_FLOAT_EQ (model.centreY, row.centreY);
        }
    }
}

TEST (JoystickCalibrationTest, AFoundCentreStaysUntilTheNextRestMovesItOrAResetClearsIt)
{
    JoystickCalibration model;
    sendRest (model, 2060, 2040);
    ASSERT_TRUE (model.centreFound);

    // The circle overwrites the ring three times, but its spread is far too wide for a rest, so
    // the centre found earlier is left as it was.
    sendCircle (model, 0.9f);
    EXPECT_TRUE (model.centreFound);
    EXPECT_FLOAT_EQ (model.centreX, 12.0f / 2048);
    EXPECT_FLOAT_EQ (model.centreY, -8.0f / 2048);

    sendRest (model, 2030, 2070);
    EXPECT_FLOAT_EQ (model.centreX, -18.0f / 2048);
    EXPECT_FLOAT_EQ (model.centreY, 22.0f / 2048);

    model.reset();
    EXPECT_FALSE (model.centreFound);
}

TEST (JoystickCalibrationTest, TheCalibrationIsCompleteOnceFourReachesAndARestHappenedInAnyOrder)
{
    // Each reach is a single position at about 0.3, just enough to pass the bound of 0.2. The rest
    // is the one step that sends forty positions.
    const std::function<void (JoystickCalibration&)> steps[] = {
        [] (JoystickCalibration& m) { sendPosition (m, rawOf (0.3f), middle); },
        [] (JoystickCalibration& m) { sendPosition (m, rawOf (-0.3f), middle); },
        [] (JoystickCalibration& m) { sendPosition (m, middle, rawOf (0.3f)); },
        [] (JoystickCalibration& m) { sendPosition (m, middle, rawOf (-0.3f)); },
        [] (JoystickCalibration& m) { sendRest (m); },
    };

    // Has to start in ascending order, or next_permutation would stop before it has gone through
    // all 120 orders.
    std::array<int, 5> order { 0, 1, 2, 3, 4 };

    do
    {
        SCOPED_TRACE (::testing::PrintToString (order));
        JoystickCalibration model;

        for (size_t i = 0; i < order.size(); ++i)
        {
            // Asked before each step, so four of the five steps are also shown to be not enough,
            // whichever one is still to come.
            EXPECT_FALSE (model.isComplete());
            steps[order[i]] (model);
        }

        EXPECT_TRUE (model.isComplete());
    } while (std::next_permutation (order.begin(), order.end()));
}

TEST (JoystickCalibrationTest, ADirectionWhoseSamplesAllFallShortOfTheReachBoundLeavesItIncomplete)
{
    JoystickCalibration model;
    // Right, left, down and the rest are all in place after these calls, so up alone decides
    // whether the calibration is complete.
    sendPosition (model, 4096, middle);
    sendPosition (model, 0, middle);
    sendPosition (model, middle, 0);
    sendRest (model);

    // 70 degrees, 0.2 from the middle: up takes y = 0.19.
    sendPosition (model, middle + 143, middle + 389);
    // Whether a sample is taken depends on its distance from the middle, here 0.2024, while
    // completeness looks at the part along the axis, here 389 / 2048 = 0.1899. A direction can
    // therefore hold a sample and still fall short.
    ASSERT_EQ (model.up.count, 1);
    EXPECT_LT (model.up.maxValue, 0.2f);
    EXPECT_FALSE (model.isComplete());
}

TEST (JoystickCalibrationTest, AFullReachAndAMiddleRestGiveTheMakersSixValueCommands)
{
    JoystickCalibration model;
    calibrateFully (model);
    ASSERT_EQ (model.left.maxValue, 1.0f);
    ASSERT_EQ (model.right.maxValue, 1.0f);
    ASSERT_EQ (model.up.maxValue, 1.0f);
    ASSERT_EQ (model.down.maxValue, 1.0f);

    // With every reach at 1, the upper end is 0.86 - 0.14 = 0.72, and 1.72 * 2048 = 3522.56 rounds
    // to 3523. The lower end is -0.72, and 0.28 * 2048 = 573.44 rounds to 573.
    const auto values = model.getCalibrationValues();
    EXPECT_THAT (values, ElementsAreArray<juce::uint16> ({ 573, 2048, 3523, 573, 2048, 3523 }));

    // The value byte is 10 plus the index, in hexadecimal, and the value follows in two groups of
    // seven bits: 573 is 4 * 128 + 61, sent as 04 3D, and 3523 is 27 * 128 + 67, sent as 1B 43.
    const std::vector<juce::uint8> expected[] = {
        // F0 | manufacturer    | cmd | value | hi  | lo  | F7
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x10, 0x04, 0x3d, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x11, 0x10, 0x00, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x12, 0x1b, 0x43, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x13, 0x04, 0x3d, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x14, 0x10, 0x00, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x15, 0x1b, 0x43, 0xf7 },
    };

    for (int i = 0; i < 6; ++i)
        EXPECT_THAT (bytesOf (JoystickCalibration::createCalibrationValueMessage (i, values[(size_t) i])),
                     ElementsAreArray (expected[i]))
            << "value " << i;
}

TEST (JoystickCalibrationTest, CalibrationValuesBeyondTheTwelveBitRangeAreLimitedToItsEnds)
{
    // Up and right reach raw 5000, beyond the 12-bit range; left and down reach 1.
    JoystickCalibration model;
    sendPosition (model, 5000, middle);
    sendPosition (model, 0, middle);
    sendPosition (model, middle, 5000);
    sendPosition (model, middle, 0);
    sendRest (model);

    // Raw 5000 decodes to 1.4414. The right end is 0.86 * 1.4414 - 0.14 = 1.0996, about raw 4300,
    // and value 3 comes to about raw -204. Without the limit, the negative number would wrap round
    // to a large one in the unsigned 16-bit result.
    const auto values = model.getCalibrationValues();
    EXPECT_EQ (values[2], 4095); // 0.86 R - 0.14 L above raw 4095
    EXPECT_EQ (values[3], 0);    // 0.14 D - 0.86 U below raw 0

    EXPECT_THAT (bytesOf (JoystickCalibration::createCalibrationValueMessage (2, values[2])),
                 ElementsAreArray<juce::uint8> ({ 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x12, 0x1f, 0x7f, 0xf7 }));
    EXPECT_THAT (bytesOf (JoystickCalibration::createCalibrationValueMessage (3, values[3])),
                 ElementsAreArray<juce::uint8> ({ 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x13, 0x00, 0x00, 0xf7 }));

    // Only up reaching beyond 1.163 with nothing held downward already drives value 3 below zero.
    model.reset();
    // 1.17 is sent as raw 4444, and 0.86 * 1.1699 = 1.0061 lies just beyond -1 on the lower side.
    // The values can be asked for here although the calibration is not complete.
    sendPosition (model, middle, rawOf (1.17f));
    EXPECT_EQ (model.getCalibrationValues()[3], 0);
}

TEST (JoystickCalibrationTest, ACentreHalfwayBetweenTwoRawUnitsRoundsAwayFromZero)
{
    JoystickCalibration model;

    // The centre comes to raw 2000.5 and 2100.5. Both lie just above an even number, so rounding
    // halves to even would give 2000 and 2100 and fail the checks below.
    for (int i = 0; i < JoystickCalibration::trailSize / 2; ++i)
    {
        sendPosition (model, 2000, 2100);
        sendPosition (model, 2001, 2101);
    }

    ASSERT_TRUE (model.centreFound);
    const auto values = model.getCalibrationValues();
    EXPECT_EQ (values[1], 2001);
    EXPECT_EQ (values[4], 2101);
}

TEST (JoystickCalibrationTest, CommandBuildersGiveTheMakersBytes)
{
    // The builders give whole messages with F0 and F7, unlike the bodies that handleSysEx takes.
    // The last byte before F7 switches the stream: 7F for on, 00 for off.
    EXPECT_THAT (bytesOf (JoystickCalibration::createStreamingMessage (true)),
                 ElementsAreArray<juce::uint8> ({ 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x7f, 0xf7 }));
    EXPECT_THAT (bytesOf (JoystickCalibration::createStreamingMessage (false)),
                 ElementsAreArray<juce::uint8> ({ 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x00, 0xf7 }));

    // A value the program should never hand in still gives data bytes below 80.
    EXPECT_THAT (bytesOf (JoystickCalibration::createCalibrationValueMessage (5, 0xffff)),
                 ElementsAreArray<juce::uint8> ({ 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x15, 0x1f, 0x7f, 0xf7 }));
}

//==============================================================================
namespace
{
// The box lies at (196, 152) to (336, 292) in the main component.
juce::Image paintModel (JoystickCalibration& model)
{
    // The image is larger than the box on all sides, so anything painted outside it would show on
    // the background. That background is not greenish either, so greenBounds does not pick it up.
    juce::Image image (juce::Image::ARGB, 360, 320, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colour (0xff202830));
    model.paint (g);
    return image;
}

// Maps a position to image pixels: -1 to 1 becomes 196 to 336 across, while down the image y is
// turned over, so 1 is at 152 and -1 at 292.
float boxX (float x) { return (x + 1.0f) * 70.0f + 196.0f; }
float boxY (float y) { return (1.0f - y) * 70.0f + 152.0f; }

juce::uint32 argbAt (const juce::Image& image, int x, int y) { return image.getPixelAt (x, y).getARGB(); }

// Greys have equal channels and never pass. The margin of 20 also leaves out pixels with just a
// slight green tint.
bool isGreenish (juce::Colour c) { return c.getGreen() > c.getRed() + 20 && c.getGreen() > c.getBlue() + 20; }

// The bounds of the green pixels (trail and newest-position marker) within an area.
juce::Rectangle<int> greenBounds (const juce::Image& image, juce::Rectangle<int> area = { 196, 152, 140, 140 })
{
    // Starts out empty, and the union of an empty rectangle with a pixel is that pixel, so an area
    // without green gives an empty result.
    juce::Rectangle<int> found;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (isGreenish (image.getPixelAt (x, y)))
                found = found.getUnion ({ x, y, 1, 1 });

    return found;
}

void expectMarkerAt (const juce::Image& image, float x, float y)
{
    // Takes in all the green in the box, so it fits pictures whose trail is a single point or not
    // drawn. A visible trail line would break the size limits below.
    const auto marker = greenBounds (image).toFloat();
    EXPECT_NEAR (marker.getCentreX(), boxX (x), 1.0f);
    EXPECT_NEAR (marker.getCentreY(), boxY (y), 1.0f);
    EXPECT_LE (marker.getWidth(), 7.0f);
    EXPECT_LE (marker.getHeight(), 7.0f);
}

} // namespace

TEST (JoystickCalibrationTest, TheBoxShowsTheReachTheCentreTheNewestPositionAndTheOutline)
{
    JoystickCalibration model;
    sendCircle (model, 0.9f);
    // Forty positions in the middle replace the circle in the trail, so no green line crosses the
    // pixels tested below. The reach stays, since it comes from the directions.
    sendRest (model);
    const auto image = paintModel (model);

    EXPECT_EQ (argbAt (image, 200, 156), 0xff545454u);  // box, outside the reach
    EXPECT_EQ (argbAt (image, 240, 195), 0xff000000u);  // reach, 0.8999 each way: (203, 159) to (329, 285)
    EXPECT_EQ (argbAt (image, 204, 160), 0xff000000u);
    EXPECT_EQ (argbAt (image, 327, 283), 0xff000000u);
    EXPECT_EQ (argbAt (image, 330, 287), 0xff545454u);
    EXPECT_EQ (argbAt (image, 265, 221), 0xff808080u);  // centre dot at (266, 222)
    EXPECT_EQ (argbAt (image, 266, 222), 0xff808080u);
    EXPECT_EQ (argbAt (image, 197, 200), 0xffc0c0c0u);  // outline, two pixels inside the box
    EXPECT_EQ (argbAt (image, 334, 250), 0xffc0c0c0u);
    EXPECT_EQ (argbAt (image, 250, 153), 0xffc0c0c0u);
    EXPECT_EQ (argbAt (image, 194, 200), 0xff202830u);  // nothing outside the box
    expectMarkerAt (image, 0.0f, 0.0f);

    EXPECT_TRUE (painting::save (image, "joystick-box-after-circle-and-rest"));
}

TEST (JoystickCalibrationTest, TheTrailRunsFromTheOldestHeldPositionToTheNewestOnly)
{
    JoystickCalibration model;

    // An earlier trail down the left half of the box, at x = -0.5 (X 231).
    for (int i = 0; i < JoystickCalibration::trailSize; ++i)
        sendPosition (model, rawOf (-0.5f), rawOf (-0.8f + 0.04f * (float) i));

    // Two positions follow the reset, so just two may be joined, although the ring still holds 38
    // of the earlier ones at X 231.
    model.reset();
    sendPosition (model, rawOf (0.5f), rawOf (0.5f));
    sendPosition (model, rawOf (0.5f), rawOf (-0.5f));
    const auto image = paintModel (model);

    // The new trail from (301, 187) to (301, 257), with the marker at its end.
    const auto newTrail = greenBounds (image, { 290, 160, 20, 110 });
    EXPECT_TRUE (juce::Rectangle<int> (297, 186, 8, 76).contains (newTrail)) << newTrail.toString();
    // The line is 70 pixels long, and the marker at its lower end adds the rest.
    EXPECT_GE (newTrail.getHeight(), 72);
    EXPECT_TRUE (greenBounds (image, { 200, 156, 85, 132 }).isEmpty());

    // Once the ring has wrapped, the oldest held position is in the slot after the newest.
    model.reset();
    for (int i = 0; i < JoystickCalibration::trailSize; ++i)
        sendPosition (model, rawOf (-0.8f + 1.6f * (float) i / 39.0f), rawOf (0.5f)); // along Y 187
    sendPosition (model, rawOf (0.8f), rawOf (-0.5f));                                // down the right, X 322
    sendPosition (model, rawOf (-0.8f), rawOf (-0.5f));                               // along Y 257, to X 210
    const auto wrapped = paintModel (model);

    // The last two positions went into slots 0 and 1, so the oldest is now in slot 2. Drawing in
    // slot order would leave out the line down the right, from slot 39 to slot 0, and add one up
    // the left, from slot 1 to slot 2.
    EXPECT_FALSE (greenBounds (wrapped, { 318, 195, 8, 55 }).isEmpty());
    EXPECT_TRUE (greenBounds (wrapped, { 204, 195, 16, 55 }).isEmpty()); // the newest is not joined to the oldest
}

TEST (JoystickCalibrationTest, TheNewestPositionMarkerStandsOnTheSlotBeforeTheWritePosition)
{
    JoystickCalibration model;
    // With nothing received yet, the marker stands on a slot that still holds (0, 0).
    expectMarkerAt (paintModel (model), 0.0f, 0.0f); // the middle

    // 39 positions at (-0.5, 0.5), the 40th, in slot 39, at (0.5, -0.5).
    sendRest (model, rawOf (-0.5f), rawOf (0.5f), JoystickCalibration::trailSize - 1);
    sendPosition (model, rawOf (0.5f), rawOf (-0.5f));
    // After forty positions the write position is back at slot 0, so the slot before it is 39 and
    // the step back has to wrap. The reset takes the line away but not the ring's contents, so the
    // marker is left alone in the picture.
    model.reset();
    expectMarkerAt (paintModel (model), 0.5f, -0.5f);
}

//==============================================================================
TEST (JoystickCalibrationTest, PositionsStreamedOnTheInputThreadMeetPaintingResetsAndReadsSafely)
{
    JoystickCalibration model;
    std::atomic<bool> stop { false };
    std::atomic<int> delivered { 0 };

    // The instrument's stream: circles with a rest after each, as the wizard
    // asks of the user, and the wizard's completion check after each position.
    std::thread input ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            // Sixty steps of circle are followed by forty of rest, just as many as the model needs
            // to find a centre, so the stream passes through both the reaches and the rest again
            // and again.
            const auto step = i % 100;
            const auto a = juce::MathConstants<double>::twoPi * step / 60;
            const auto body = step < 60 ? positionBody (middle + (int) std::lround (1900 * std::cos (a)),
                                                        middle + (int) std::lround (1900 * std::sin (a)))
                                        : positionBody (middle, middle);

            if (! model.handleSysEx (body.data(), (int) body.size()))
                ADD_FAILURE() << "position refused";

            model.isComplete();
            delivered.fetch_add (1);
        }
    });

    juce::Image image (juce::Image::ARGB, 360, 320, true);

    for (int round = 0; round < 200; ++round)
    {
        // Let at least one position in between, so every call meets a moving model.
        const auto seen = delivered.load();
        // The limit on the spins keeps the test from hanging if the input thread stops delivering.
        // The count checked at the end would then be too small.
        for (int spins = 0; delivered.load() == seen && spins < 1000000; ++spins)
            std::this_thread::yield();

        {
            juce::Graphics g (image);
            model.paint (g);
        }

        model.isComplete();

        // The values must stay in range whatever moment of a circle, rest or reset they are read
        // at. The checks in this loop are EXPECT because leaving early would destroy a thread not
        // yet joined, which ends the program.
        for (auto v : model.getCalibrationValues())
            EXPECT_LE (v, 4095);

        if (round % 40 == 39)
            model.reset();
    }

    // Has to come before the join, as the input thread loops until it sees the flag. The join in
    // turn has to come before the model goes, which that thread uses by reference.
    stop.store (true);
    input.join();

    EXPECT_GT (delivered.load(), 200);
    // The field is read directly, without going through a method of the model, which is possible
    // because the input thread has ended.
    EXPECT_LE (model.trailCount, JoystickCalibration::trailSize);
}
