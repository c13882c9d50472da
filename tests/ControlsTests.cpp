#include "PaintingHelpers.h"
#include "ui/ComboLookAndFeel.h"
#include "ui/ControlRepaint.h"
#include "ui/GUIButton.h"
#include "ui/GUISlider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace painting;
using ::testing::ElementsAre;

namespace
{
struct ClickRecorder : GUIButton::Listener
{
    void buttonClicked (GUIButton* b) override { clicked.push_back (b); }
    std::vector<GUIButton*> clicked;
};

struct ValueRecorder : GUISlider::Listener
{
    // Stored as int because googletest prints a uint8 as a character.
    void sliderValueChanged (juce::uint8 v) override { values.push_back ((int) v); }
    std::vector<int> values;
};

/** Runs JUCE's message loop until the control's timer has fired and stopped
    itself; false if it is still running after ten seconds. How soon the timer
    thread calls it is up to the machine's load, so the test waits for the
    call rather than for a time. */
bool runMessageLoopUntilStopped (const juce::Timer& timer)
{
    for (int slice = 0; slice < 1000 && timer.isTimerRunning(); ++slice)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return ! timer.isTimerRunning();
}

/** Whether some pixel of the area is dark enough to be the slider's black
    label (anti-aliased glyph edges are lighter). */
bool hasNearBlackPixel (const juce::Image& image, juce::Rectangle<int> area)
{
    // JUCE returns transparent black for a pixel outside the image, which would count as dark, so
    // the area is clipped first.
    area = area.getIntersection (image.getBounds());
    // The darkest fill, 0x18 or 24 of 255, has a brightness of about 0.09 and stays above the
    // limit of 0.05, so the bare bar is not taken for a label.
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getBrightness() < 0.05f)
                return true;
    return false;
}
} // namespace

// ---------------------------------------------------------------------------
// GUIButton

TEST (GUIButton, EachSchemeFillsTheButtonAndOutlinesItTwoPixelsWideInItsOwnColours)
{
    struct Case
    {
        bool highlighted, hovered;
        juce::uint32 fill, outline;
    };
    // Highlighting changes only the fill; hovering changes the fill and also turns the outline
    // from light grey to white.
    const Case cases[] = {
        { true, false, 0xff127244, 0xffe0e0e0 },
        { true, true, 0xff12924c, 0xffffffff },
        { false, false, 0xff181818, 0xffe0e0e0 },
        { false, true, 0xff343434, 0xffffffff },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("highlighted ") + (c.highlighted ? "yes" : "no") + ", hovered "
                      + (c.hovered ? "yes" : "no"));
        GUIButton button (nullptr);
        button.setSize (88, 24);
        button.highlighted = c.highlighted;
        if (c.hovered)
            button.mouseEnter (pressAt (button, 40));

        const auto picture = paintComponent (button);
        save (picture, juce::String ("button-") + (c.highlighted ? "highlighted" : "plain")
                           + (c.hovered ? "-hovered" : ""));

        // The 88 by 24 button less two pixels on each side leaves 84 by 20. No caption is set, so
        // the whole inside must be bare fill.
        EXPECT_TRUE (allPixelsAre (picture, { 2, 2, 84, 20 }, c.fill));
        for (auto ring : { juce::Rectangle<int> (0, 0, 88, 2), { 0, 22, 88, 2 }, { 0, 0, 2, 24 }, { 86, 0, 2, 24 } })
            EXPECT_TRUE (allPixelsAre (picture, ring, c.outline));
    }
}

TEST (GUIButton, DrawsItsCaptionCentredInTheOutlineColour)
{
    GUIButton button (nullptr);
    button.setSize (160, 24);
    button.highlighted = true;
    button.setText ("Default");
    const auto picture = paintComponent (button);
    save (picture, "button-caption");

    // The glyphs' full-coverage pixels have the outline colour; none lie far
    // off the centre.
    EXPECT_TRUE (anyPixelIs (picture, { 50, 4, 60, 16 }, 0xffe0e0e0));
    // Columns 2 to 31 and 128 to 157 mirror each other about the centre at 80, so the caption has
    // to keep within 32 to 127.
    EXPECT_TRUE (allPixelsAre (picture, { 2, 2, 30, 20 }, 0xff127244));
    EXPECT_TRUE (allPixelsAre (picture, { 128, 2, 30, 20 }, 0xff127244));
}

TEST (GUIButton, FiresAtEveryPressWithAnyMouseButtonAndIgnoresTheRelease)
{
    ClickRecorder recorder;
    GUIButton button (&recorder);
    button.setSize (88, 24);

    button.mouseDown (pressAt (button, 10));
    EXPECT_THAT (recorder.clicked, ElementsAre (&button));

    // Pressed inside and released far outside the button; the count below still rises only by the
    // two presses that follow.
    button.mouseUp (mouseEvent (button, { 10, 10 }, { 500, 300 }));
    button.mouseDown (mouseEvent (button, { 20, 10 }, { 20, 10 }, juce::ModifierKeys::rightButtonModifier));
    button.mouseDown (mouseEvent (button, { 20, 10 }, { 20, 10 }, juce::ModifierKeys::middleButtonModifier));
    EXPECT_THAT (recorder.clicked, ElementsAre (&button, &button, &button));

    // A null listener is allowed: the press only has to return without a crash.
    GUIButton withoutListener (nullptr);
    withoutListener.mouseDown (pressAt (withoutListener, 10));
}

TEST (GUIButton, RepaintsTenMillisecondsAfterAHoverChangeButNotForANewCaption)
{
    GUIButton button (nullptr);
    button.setSize (88, 24);
    auto& repaints = countRepaints (button);

    button.setText ("Skip");
    EXPECT_EQ (button.getText(), "Skip");
    EXPECT_EQ (repaints.count, 0);
    EXPECT_FALSE (button.isTimerRunning());

    button.mouseEnter (pressAt (button, 10));
    button.mouseExit (pressAt (button, 10));
    EXPECT_EQ (repaints.count, 0);
    EXPECT_TRUE (button.isTimerRunning());
    EXPECT_EQ (button.getTimerInterval(), controlRepaintDelayMs);

    ASSERT_TRUE (runMessageLoopUntilStopped (button));
    EXPECT_EQ (repaints.count, 1);
}

// ---------------------------------------------------------------------------
// GUISlider

TEST (GUISlider, LabelsTheValueByItsSignedDistanceFromTheCentre)
{
    // Distances are padded to two digits and carry a sign, as in 55 - 64 = -9, shown as "-09"; the
    // centre alone is a bare "0".
    const std::pair<int, const char*> cases[] = {
        { 0, "-64" }, { 1, "-63" }, { 52, "-12" }, { 55, "-09" }, { 63, "-01" },
        { 64, "0" }, { 65, "+01" }, { 69, "+05" }, { 74, "+10" }, { 127, "+63" },
    };
    for (const auto& [value, label] : cases)
        EXPECT_EQ (GUISlider::labelFor ((juce::uint8) value), label) << "value " << value;
}

TEST (GUISlider, StartsAtTheCentreWithABlackZeroJustLeftOfTheSplit)
{
    GUISlider slider (nullptr);
    slider.setSize (472, 48);
    EXPECT_EQ (slider.getValue(), 64);

    const auto picture = paintComponent (slider);
    save (picture, "slider-64");

    // 64 * 472 / 127 = 237.
    EXPECT_EQ (argbAt (picture, 236, 30), 0xffe0e0e0);
    EXPECT_EQ (argbAt (picture, 237, 30), 0xff181818);
    // Columns 237 to 469: the dark part runs from the split up to the two-pixel outline at the
    // right.
    EXPECT_TRUE (allPixelsAre (picture, { 237, 2, 233, 44 }, 0xff181818));
    EXPECT_EQ (argbAt (picture, 471, 0), 0xffe0e0e0);    // the outline

    // The label "0" ends 3 pixels left of the split; with no vertical flag
    // JUCE centres it in the bar's height.
    EXPECT_TRUE (hasNearBlackPixel (picture, { 215, 10, 20, 28 }));
    // Columns 234 to 236 are the gap between label and split. The checks after it rule out black
    // above, below and far to the left of the label.
    EXPECT_FALSE (hasNearBlackPixel (picture, { 234, 0, 3, 48 }));
    EXPECT_FALSE (hasNearBlackPixel (picture, { 0, 0, 472, 10 }));
    EXPECT_FALSE (hasNearBlackPixel (picture, { 0, 38, 472, 10 }));
    EXPECT_FALSE (hasNearBlackPixel (picture, { 0, 0, 200, 48 }));
}

TEST (GUISlider, HoveredBelowTheCentreDrawsItsLabelWhiteOnTheDarkPart)
{
    GUISlider slider (nullptr);
    slider.setSize (472, 48);
    slider.setValue (63);
    // Hovering lightens both parts, the filled one to white and the dark one to 0x34.
    slider.mouseEnter (pressAt (slider, 100));

    const auto picture = paintComponent (slider);
    save (picture, "slider-63-hovered");

    // 63 * 472 / 127 = 234: the label "-01" starts 4 pixels to the right.
    EXPECT_TRUE (allPixelsAre (picture, { 2, 2, 232, 44 }, 0xffffffff));
    // Columns 234 to 237 are the bare gap before the label. With the check from column 270 on,
    // this confines the label to columns 238 to 269.
    EXPECT_TRUE (allPixelsAre (picture, { 234, 2, 4, 44 }, 0xff343434));
    EXPECT_TRUE (anyPixelIs (picture, { 238, 10, 30, 28 }, 0xffffffff));
    EXPECT_TRUE (allPixelsAre (picture, { 270, 2, 199, 44 }, 0xff343434));
    EXPECT_FALSE (hasNearBlackPixel (picture, picture.getBounds()));
}

TEST (GUISlider, SetValueIgnoresItsOwnValueAndNotifiesEachChangeAtOnceWithOneRepaintLater)
{
    ValueRecorder recorder;
    GUISlider slider (&recorder);
    slider.setSize (472, 48);
    auto& repaints = countRepaints (slider);

    slider.setValue (64);
    EXPECT_TRUE (recorder.values.empty());
    EXPECT_FALSE (slider.isTimerRunning());

    slider.setValue (70);
    slider.setValue (71);
    slider.setValue (200);    // no MIDI data byte: held at the top
    slider.setValue (127);
    EXPECT_THAT (recorder.values, ElementsAre (70, 71, 127));
    EXPECT_EQ (slider.getValue(), 127);
    EXPECT_EQ (repaints.count, 0);
    EXPECT_TRUE (slider.isTimerRunning());
    EXPECT_EQ (slider.getTimerInterval(), controlRepaintDelayMs);

    ASSERT_TRUE (runMessageLoopUntilStopped (slider));
    EXPECT_EQ (repaints.count, 1);
}

TEST (GUISlider, APressOrDragSetsTheValueUnderTheMouseWithinTheEnds)
{
    struct Case
    {
        float downX, nowX;
        bool drag;
        int expected;
    };
    // The value follows the current position, wherever the press began. The last pixel, 471 * 127
    // / 472 = 126.7, gives 126, so 127 takes a drag to 472 or beyond. Unrounded, 237.6 would give
    // 63.9 and thus 63.
    const Case cases[] = {
        { 0, 0, false, 0 },
        { 236, 236, false, 63 },      // 236 * 127 / 472 = 63.5, truncated
        { 238, 238, false, 64 },
        { 471, 471, false, 126 },
        { 100, 472, true, 127 },
        { 100, 900, true, 127 },      // past the right end
        { 300, -40, true, 0 },        // past the left end
        { 300, 237.6f, true, 64 },    // both positions in whole pixels: 238
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("from ") + juce::String (c.downX) + " to " + juce::String (c.nowX));
        ValueRecorder recorder;
        GUISlider slider (&recorder);
        slider.setSize (472, 48);
        // 10 is none of the expected values, so each case is a real change with exactly one
        // notification. From the initial 64, the cases expecting 64 would notify nobody.
        slider.setValue (10);
        recorder.values.clear();

        const auto e = mouseEvent (slider, { c.downX, 20 }, { c.nowX, 20 });
        if (c.drag)
            slider.mouseDrag (e);
        else
            slider.mouseDown (e);

        EXPECT_EQ (slider.getValue(), c.expected);
        EXPECT_THAT (recorder.values, ElementsAre (c.expected));
    }
}

TEST (GUISlider, DraggedPastTheRightEndFillsTheWholeBar)
{
    GUISlider slider (nullptr);
    slider.setSize (472, 48);
    slider.mouseDrag (mouseEvent (slider, { 400, 20 }, { 700, 20 }));
    ASSERT_EQ (slider.getValue(), 127);

    const auto picture = paintComponent (slider);
    save (picture, "slider-127");
    // At 127 the split is 127 * 472 / 127 = 472, the full width, so no dark column may remain.
    EXPECT_FALSE (anyPixelIs (picture, picture.getBounds(), 0xff181818));
    EXPECT_TRUE (hasNearBlackPixel (picture, { 430, 10, 39, 28 }));    // "+63"
}

TEST (GUISlider, AZeroWidthSliderIgnoresTheMouse)
{
    ValueRecorder recorder;
    GUISlider slider (&recorder);
    // The slider never gets a size, so its width is zero and a position cannot be scaled to a
    // value; value and listener must stay untouched.
    slider.mouseDown (pressAt (slider, 0));
    slider.mouseDrag (mouseEvent (slider, { 0, 0 }, { 30, 0 }));
    EXPECT_EQ (slider.getValue(), 64);
    EXPECT_TRUE (recorder.values.empty());
}

// ---------------------------------------------------------------------------
// ComboLookAndFeel

TEST (ComboLookAndFeel, AChoiceBoxAndItsListTakeTheSixColoursAndKeepEveryOther)
{
    ComboLookAndFeel look;
    // An unmodified look supplies the reference for the colours that must not change.
    juce::LookAndFeel_V4 stock;
    juce::ComboBox box;
    box.setLookAndFeel (&look);

    const std::pair<int, juce::uint32> ours[] = {
        { juce::ComboBox::backgroundColourId, 0xff202020 },
        { juce::ComboBox::buttonColourId, 0xff808080 },
        { juce::ComboBox::outlineColourId, 0xffffffff },
        { juce::PopupMenu::backgroundColourId, 0xff202020 },
        { juce::PopupMenu::highlightedBackgroundColourId, 0xff808080 },
        { juce::PopupMenu::highlightedTextColourId, 0xffffffff },
    };
    // The popup menu's colours can be asked of the box too, since findColour falls back to its
    // look and feel, which goes by the ID alone.
    for (const auto& [id, argb] : ours)
        EXPECT_EQ (box.findColour (id).getARGB(), argb) << "colour 0x" << juce::String::toHexString (id);

    for (int id : { (int) juce::ComboBox::textColourId, (int) juce::ComboBox::arrowColourId,
                    (int) juce::PopupMenu::textColourId, (int) juce::ResizableWindow::backgroundColourId })
        EXPECT_EQ (box.findColour (id), stock.findColour (id)) << "colour 0x" << juce::String::toHexString (id);

    // Detaches the look while both objects exist, as JUCE requires that no component still uses a
    // look when it is destroyed.
    box.setLookAndFeel (nullptr);
}
