#pragma once

#include <JuceHeader.h>

#include <functional>

// Helpers for tests that paint into images, with no display needed.
namespace painting
{
/** An ARGB picture of the given size, cleared to transparent, painted by fn. */
inline juce::Image paintInto (int width, int height, const std::function<void (juce::Graphics&)>& fn)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    fn (g);
    return image;
}

inline juce::Image paintComponent (juce::Component& c)
{
    return paintInto (c.getWidth(), c.getHeight(), [&c] (juce::Graphics& g) { c.paint (g); });
}

inline juce::uint32 argbAt (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

/** Whether any pixel of the area has exactly this colour. */
inline bool anyPixelIs (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 argb)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (argbAt (image, x, y) == argb)
                return true;
    return false;
}

/** Whether every pixel of the area has exactly this colour. */
inline bool allPixelsAre (const juce::Image& image, juce::Rectangle<int> area, juce::uint32 argb)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (argbAt (image, x, y) != argb)
                return false;
    return true;
}

/** Saves the picture as name.png in the tests' output folder, for a look;
    false when it could not be written. The picture is written beside it and
    then moved into place, so that copies of the suite run side by side on
    one build never open one file at once. */
inline bool save (const juce::Image& image, const juce::String& name)
{
    const juce::File dir (ORVEL_TEST_OUTPUT_DIR);
    dir.createDirectory();
    const juce::TemporaryFile temporary (dir.getChildFile (name + ".png"));

    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
            return false;
    }

    return temporary.overwriteTargetFileWithTemporary();
}

/** A mouse event on c: pressed at down, now at position, with these keys and
    buttons. */
inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<float> down, juce::Point<float> position,
                                    juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, down, now,
                             1, position != down);
}

inline juce::MouseEvent pressAt (juce::Component& c, float x, float y = 10.0f)
{
    return mouseEvent (c, { x, y }, { x, y });
}

/** Counts the repaints asked of the component it is set on (through
    juce::Component::setCachedComponentImage), and stops them there. */
struct RepaintCounter : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return false; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return false; }
    void releaseResources() override {}

    int count = 0;
};

/** Installs a RepaintCounter on c (which must be visible for repaints to
    reach it) and returns it; the component owns it. */
inline RepaintCounter& countRepaints (juce::Component& c)
{
    auto* counter = new RepaintCounter();
    c.setVisible (true);
    c.setCachedComponentImage (counter);
    counter->count = 0;    // installing it repaints once
    return *counter;
}
} // namespace painting
