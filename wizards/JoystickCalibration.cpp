#include "wizards/JoystickCalibration.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr juce::uint8 manufacturerId[] = { 0x00, 0x5e, 0x33 };
constexpr juce::uint8 joystickCommand = 0x00;
constexpr juce::uint8 positionCommand = 0x40;
constexpr juce::uint8 firstCalibrationValue = 0x10;
[[maybe_unused]] constexpr int numCalibrationValues = 6;    // read only by an assertion
constexpr int maxRawValue = 4095;

// Positions closer to the middle than this tell no direction, and a direction
// has been reached once it went this far.
constexpr float minimumReach = 0.2f;

// A joystick at rest keeps its last positions within this spread, near the middle.
constexpr float restSpread = 0.03f;
constexpr float restReach = 0.2f;

constexpr float degreesPerRadian = 57.29578f;

// The calibration points lie 14 % and 86 % of the way across the reach.
constexpr float farWeight = 0.86f;
constexpr float nearWeight = 1.0f - farWeight;

// The box shows the square -1..1 of both axes, y upward.
constexpr int boxLeft = 196, boxTop = 152, boxSize = 140;
constexpr float boxScale = 70.0f;

float boxX (float x) { return (x + 1.0f) * boxScale + (float) boxLeft; }
float boxY (float y) { return (1.0f - y) * boxScale + (float) boxTop; }

// One 14-bit axis, high seven bits first, taken as it comes: an instrument
// that sends raw values beyond 4095 simply reaches further.
float decodeAxis (juce::uint8 high, juce::uint8 low)
{
    return (float) (high * 128 + low) * (1.0f / 2048.0f) - 1.0f;
}

// Back to raw units, halves away from zero, within the 12-bit range: a reach
// beyond raw 4095 must not turn a point below zero into the far end.
juce::uint16 toRaw (float v)
{
    const auto t = std::lround ((v + 1.0f) * 2048.0f);
    return (juce::uint16) std::clamp (t, 0L, (long) maxRawValue);
}

int wrapSlot (int slot, int size) { return (slot % size + size) % size; }

// Command 00 carries streaming on and off and the calibration values, told
// apart by the byte after it.
juce::MidiMessage createJoystickCommand (juce::uint8 selector, std::initializer_list<juce::uint8> data)
{
    jassert (data.size() <= 3);
    juce::uint8 body[8] = { manufacturerId[0], manufacturerId[1], manufacturerId[2], joystickCommand, selector };
    std::copy (data.begin(), data.end(), body + 5);
    return juce::MidiMessage::createSysExMessage (body, 5 + (int) data.size());
}
} // namespace

void JoystickCalibration::Direction::reset()
{
    maxValue = 0.0f;
    count = 0;
    index = 0;
    std::fill (std::begin (values), std::end (values), 0.0f);
}

JoystickCalibration::JoystickCalibration() = default;
JoystickCalibration::~JoystickCalibration() = default;

void JoystickCalibration::reset()
{
    const PlatformCriticalSection::ScopedLock sl (lock);

    for (auto* direction : { &up, &down, &left, &right })
        direction->reset();

    // The trail's points and the last centre stay: the newest-position marker
    // stands on the slot before the write position until a position comes.
    trailCount = 0;
    trailIndex = 0;
    centreFound = false;
}

bool JoystickCalibration::handleSysEx (const juce::uint8* body, int size)
{
    if (body == nullptr || size != 8 || body[0] != manufacturerId[0] || body[1] != manufacturerId[1]
        || body[2] != manufacturerId[2] || body[3] != positionCommand)
        return false;

    const auto x = decodeAxis (body[4], body[5]);
    const auto y = decodeAxis (body[6], body[7]);

    const PlatformCriticalSection::ScopedLock sl (lock);

    addTrailSample (x, y);

    if (std::sqrt (x * x + y * y) < minimumReach)
        return true;

    // Each direction takes the positions within 30 degrees of its axis; the
    // gaps between them belong to none.
    const auto take = [this] (Direction& direction, float distance)
    {
        direction.values[direction.index] = distance;
        direction.index = (direction.index + 1) % Direction::size;
        direction.count = std::min (direction.count + 1, Direction::size);
        updateStatistics (direction);
    };

    const auto angle = std::atan2 (y, x) * degreesPerRadian;

    if (angle > -30.0f && angle < 30.0f)
        take (right, x);
    else if (angle > 60.0f && angle < 120.0f)
        take (up, y);
    else if (angle > -120.0f && angle < -60.0f)
        take (down, -y);
    else if (angle > 150.0f || angle < -150.0f)
        take (left, -x);

    return true;
}

void JoystickCalibration::addTrailSample (float x, float y)
{
    trail[trailIndex] = { x, y };
    trailIndex = (trailIndex + 1) % trailSize;
    trailCount = std::min (trailCount + 1, trailSize);

    // Forty positions stand for the couple of seconds of rest the user is
    // asked for; a ring not yet refilled since a reset says nothing.
    if (trailCount < trailSize)
        return;

    auto minX = trail[0].x, maxX = minX, minY = trail[0].y, maxY = minY;

    for (const auto& p : trail)
    {
        minX = std::min (minX, p.x);
        maxX = std::max (maxX, p.x);
        minY = std::min (minY, p.y);
        maxY = std::max (maxY, p.y);
    }

    // Only the largest values are held to the reach bound, so a rest just
    // beyond -0.2 passes where one just beyond +0.2 does not.
    if (maxX - minX < restSpread && maxY - minY < restSpread
        && std::abs (maxX) <= restReach && std::abs (maxY) <= restReach)
    {
        centreFound = true;
        centreX = (maxX + minX) * 0.5f;
        centreY = (maxY + minY) * 0.5f;
    }
}

void JoystickCalibration::updateStatistics (Direction& direction)
{
    auto largest = 0.0f;

    for (int i = 0; i < direction.count; ++i)
        largest = std::max (largest, direction.values[i]);

    direction.maxValue = largest;
}

bool JoystickCalibration::isComplete()
{
    const PlatformCriticalSection::ScopedLock sl (lock);

    return up.maxValue >= minimumReach && down.maxValue >= minimumReach && left.maxValue >= minimumReach
        && right.maxValue >= minimumReach && centreFound;
}

std::array<juce::uint16, 6> JoystickCalibration::getCalibrationValues()
{
    const PlatformCriticalSection::ScopedLock sl (lock);

    const auto l = left.maxValue, r = right.maxValue, u = up.maxValue, d = down.maxValue;

    // x runs from -L to R; the downward axis -y from -U to D.
    return { toRaw (nearWeight * r - farWeight * l), toRaw (centreX), toRaw (farWeight * r - nearWeight * l),
             toRaw (nearWeight * d - farWeight * u), toRaw (centreY), toRaw (farWeight * d - nearWeight * u) };
}

void JoystickCalibration::paint (juce::Graphics& g)
{
    const PlatformCriticalSection::ScopedLock sl (lock);

    g.setColour (juce::Colour (0xff545454));
    g.fillRect (juce::Rectangle<int> (boxLeft, boxTop, boxSize, boxSize));

    // The reach measured so far.
    const auto x0 = boxX (-left.maxValue), x1 = boxX (right.maxValue);
    const auto y0 = boxY (up.maxValue), y1 = boxY (-down.maxValue);
    g.setColour (juce::Colours::black);
    g.fillRect (juce::Rectangle<float> (std::min (x0, x1), std::min (y0, y1), std::abs (x1 - x0), std::abs (y1 - y0)));

    if (centreFound)
    {
        g.setColour (juce::Colour (0xff808080));
        g.fillEllipse (boxX (centreX) - 4.0f, boxY (centreY) - 4.0f, 8.0f, 8.0f);
    }

    paintTrail (g);

    g.setColour (juce::Colour (0xffc0c0c0));
    g.drawRect (juce::Rectangle<int> (boxLeft, boxTop, boxSize, boxSize).toFloat(), 2.0f);
}

void JoystickCalibration::paintTrail (juce::Graphics& g)
{
    if (trailCount > 1)
    {
        juce::Path path;
        const auto oldest = wrapSlot (trailIndex - trailCount, trailSize);
        path.startNewSubPath (boxX (trail[oldest].x), boxY (trail[oldest].y));

        for (int i = 1; i < trailCount; ++i)
        {
            const auto& p = trail[(oldest + i) % trailSize];
            path.lineTo (boxX (p.x), boxY (p.y));
        }

        g.setColour (juce::Colour (0xff10b824));
        g.strokePath (path, juce::PathStrokeType (0.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // Before the first position after a reset this slot still holds an
    // earlier one; after construction it is the middle of the box.
    const auto& newest = trail[wrapSlot (trailIndex - 1, trailSize)];
    g.setColour (juce::Colour (0xff00a000));
    g.drawEllipse (boxX (newest.x) - 2.0f, boxY (newest.y) - 2.0f, 4.0f, 4.0f, 1.0f);
}

juce::MidiMessage JoystickCalibration::createStreamingMessage (bool on)
{
    return createJoystickCommand (on ? 0x7f : 0x00, {});
}

juce::MidiMessage JoystickCalibration::createCalibrationValueMessage (int index, juce::uint16 value)
{
    jassert (index >= 0 && index < numCalibrationValues);

    // The data bytes must stay below 80 whatever a caller hands in.
    const auto limited = std::min<int> (value, maxRawValue);
    return createJoystickCommand ((juce::uint8) (firstCalibrationValue + index),
                                  { (juce::uint8) (limited >> 7), (juce::uint8) (limited & 0x7f) });
}
