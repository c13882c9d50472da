#include "PaintingHelpers.h"
#include "WizardTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace
{
constexpr int bodyWidth = 680;
constexpr int bodyHeight = 512;

// Rows are 64 pixels apart and a bar starts 6 below its row's top: row 2 begins at 216 and its bar
// at 222.
int rowTop (int index) { return 88 + 64 * index; }
int barTop (int index) { return 94 + 64 * index; }

/** A black body of the window's first size, painted by `paint`. */
template <typename Paint>
juce::Image paintBody (Paint&& paint)
{
    // The last argument clears the image to black, so any brightness found later was put there by
    // `paint`.
    juce::Image image (juce::Image::RGB, bodyWidth, bodyHeight, true);
    juce::Graphics g (image);
    paint (g);
    return image;
}

// Takes the strongest channel, so coloured pixels count as well as white or grey ones.
int brightness (const juce::Image& image, int x, int y)
{
    const auto c = image.getPixelAt (x, y);
    return juce::jmax (c.getRed(), c.getGreen(), c.getBlue());
}

// Half brightness is needed here, so the faint edge pixels of smoothed shapes do not count.
// countInk sets its limit much lower and includes them.
bool isLit (const juce::Image& image, int x, int y) { return brightness (image, x, y) >= 0x80; }

/** Every pixel of the area that is lit at all. */
int countInk (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (brightness (image, x, y) > 0x10)
                ++count;

    return count;
}

// Tests the area one pixel row at a time and returns -1 if it is blank, so callers need a lower
// bound on the result to notice missing ink.
int firstInkRow (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        if (countInk (image, { area.getX(), y, area.getWidth(), 1 }) > 0)
            return y;

    return -1;
}

int firstInkColumn (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int x = area.getX(); x < area.getRight(); ++x)
        if (countInk (image, { x, area.getY(), 1, area.getHeight() }) > 0)
            return x;

    return -1;
}

int brightestIn (const juce::Image& image, juce::Rectangle<int> area)
{
    int result = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            result = juce::jmax (result, brightness (image, x, y));

    return result;
}

// The default status is NotToUpload, for which no progress bar is painted, so tests of names and
// versions are not disturbed by one.
ImageRow makeRow (const juce::String& deviceVersion, const juce::String& availableVersion,
                  int status = ImageRow::NotToUpload, float progress = 0.0f)
{
    ImageRow row;
    row.name = "Main firmware";
    row.deviceVersion = deviceVersion;
    row.availableVersion = availableVersion;
    row.status = status;
    row.progress = progress;
    return row;
}

/** A software renderer that also notes every whole-pixel rectangle filled,
    which is how a progress bar's fill reaches the context. */
struct FillRecordingRenderer : juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void fillRect (const juce::Rectangle<int>& area, bool replaceContents) override
    {
        // The rectangle is noted and then passed on, so the same painting can be checked both as
        // calls and as pixels.
        filled.push_back (area);
        juce::LowLevelGraphicsSoftwareRenderer::fillRect (area, replaceContents);
    }

    std::vector<juce::Rectangle<int>> filled;
};

class FirmwareListPainting : public ::testing::Test
{
protected:
    // The tests in this file use painting methods only, and these have to work on a wizard built
    // with two null pointers.
    ConnectWizard wizard { nullptr, nullptr };
};
} // namespace

//==============================================================================
TEST_F (FirmwareListPainting, TextLinesStartAtWholePixelsEighteenApart)
{
    // The same text is painted on every line, so its first ink lies at the same distance below the
    // line's top each time.
    const auto lineTop = [this] (float line)
    {
        const auto image = paintBody ([&] (juce::Graphics& g) { wizard.drawTextLine (g, line, "Hold |"); });
        return firstInkRow (image, { 0, 0, bodyWidth, bodyHeight });
    };

    // The glyphs begin a little below the top of their rectangle.
    const auto inset = lineTop (0.0f) - 64;
    ASSERT_GE (inset, 0);
    ASSERT_LT (inset, 8);

    const struct
    {
        float line;
        int top;
    } cases[] { { 1.0f, 82 }, { 1.2f, 85 }, { 2.2f, 103 }, { 3.4f, 125 } };

    for (const auto& c : cases)
        EXPECT_EQ (lineTop (c.line), c.top + inset) << "line " << c.line;
}

TEST_F (FirmwareListPainting, TextLinesAreWhiteFromTheRowsLeftEdge)
{
    const auto image = paintBody ([this] (juce::Graphics& g) { wizard.paintStage (g); });
    const juce::Rectangle<int> body { 0, 0, bodyWidth, bodyHeight };

    EXPECT_EQ (brightestIn (image, body), 0xff);
    EXPECT_EQ (firstInkRow (image, body), firstInkRow (paintBody ([this] (juce::Graphics& g) {
                                                           wizard.drawTextLine (g, 0.0f, "Plug in your synthesiser.");
                                                       }),
                                                       body));

    const auto left = firstInkColumn (image, body);
    // The row's left edge is 196; the few pixels allowed are the blank margin in front of the
    // first letter.
    EXPECT_GE (left, 196);
    EXPECT_LE (left, 199);
    EXPECT_EQ (countInk (image, { 0, 0, bodyWidth, 64 }), 0);
}

TEST_F (FirmwareListPainting, OnlyTheFirstRowCarriesTheGreyHeadings)
{
    const auto row = makeRow ("2.05", "2.05");
    const auto first = paintBody ([&] (juce::Graphics& g) { wizard.paintImageRow (g, 0, row); });
    const auto second = paintBody ([&] (juce::Graphics& g) { wizard.paintImageRow (g, 1, row); });

    // Both headings, above the version columns, in grey.
    const juce::Rectangle<int> available { 300, 64, 120, 24 };
    const juce::Rectangle<int> onDevice { 420, 64, 108, 24 };
    EXPECT_GT (countInk (first, available), 0);
    EXPECT_GT (countInk (first, onDevice), 0);
    // The maximum over both headings is exactly c0, so nothing white has been painted in that
    // strip.
    EXPECT_EQ (brightestIn (first, available.getUnion (onDevice)), 0xc0);

    EXPECT_EQ (countInk (second, { 0, 0, bodyWidth, rowTop (1) }), 0);
}

TEST_F (FirmwareListPainting, TheMarkerComparesTheTwoVersions)
{
    // `unclear` stands for ink that fits neither shape, so a distorted marker fails and is not
    // taken for one of the others.
    enum class Marker { none, triangle, equals, unclear };

    const auto markerOf = [this] (const ImageRow& row)
    {
        // Row 1 is used because row 0 also paints the headings.
        const int b = rowTop (1);
        const auto image = paintBody ([&] (juce::Graphics& g) { wizard.paintImageRow (g, 1, row); });

        if (countInk (image, { 404, b, 16, 32 }) == 0)
            return Marker::none;

        // The probes run down one column through the marker. A triangle is solid at 12 and 17
        // below the row's top and dark at 4; an equals sign has strokes at 13 and 20 with a gap at
        // 17.
        if (isLit (image, 410, b + 12) && isLit (image, 410, b + 17) && ! isLit (image, 410, b + 4))
            return Marker::triangle;

        if (isLit (image, 410, b + 13) && isLit (image, 410, b + 20) && ! isLit (image, 410, b + 17))
            return Marker::equals;

        return Marker::unclear;
    };

    // An empty device version still gets the triangle, 2.05 on both sides gets the equals sign,
    // and a device at 2.10 with 2.05 available gets no marker.
    const struct
    {
        const char* deviceVersion;
        const char* availableVersion;
        Marker marker;
    } cases[] {
        { "2.05", "2.05", Marker::equals },
        { "", "2.05", Marker::triangle },
        { "9.99", "10.00", Marker::none },
        { "2.10", "2.05", Marker::none },
    };

    for (const auto& c : cases)
        EXPECT_EQ (markerOf (makeRow (c.deviceVersion, c.availableVersion)), c.marker)
            << "\"" << c.deviceVersion << "\" against \"" << c.availableVersion << "\"";
}

TEST_F (FirmwareListPainting, ProgressFillsWholePixelsOfTheBar)
{
    // The bar is 140 pixels wide and fractions are cut off: 0.999 * 140 = 139.86 fills 139, so the
    // bar looks full only at 1.0.
    const struct
    {
        float progress;
        int width;   // 0: nothing filled
    } cases[] { { 0.0f, 0 }, { 0.5f, 70 }, { 0.999f, 139 }, { 1.0f, 140 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("progress " + juce::String (c.progress));
        juce::Image image (juce::Image::RGB, bodyWidth, bodyHeight, true);
        // The outline does not appear in the recorded list, so at progress 0 the list is empty
        // even though the outline is visible.
        FillRecordingRenderer renderer (image);
        {
            juce::Graphics g (renderer);
            wizard.paintRowProgress (g, 2, makeRow ("", "2.05", ImageRow::Sending, c.progress));
        }

        if (c.width == 0)
            EXPECT_TRUE (renderer.filled.empty());
        else
            EXPECT_THAT (renderer.filled, ::testing::ElementsAre (juce::Rectangle<int> (512, barTop (2), c.width, 19)));

        // The fill runs from the bar's left edge; the outline closes the right.
        const int middle = barTop (2) + 9;
        // The outline covers 512 to 651 at any progress. Pixel 514 is the first inside its
        // two-pixel edge, 581 is the last one of a fill of 70 (512 + 69), and 582 is the first
        // beyond it.
        EXPECT_TRUE (isLit (image, 512, middle));
        EXPECT_TRUE (isLit (image, 651, middle));
        EXPECT_FALSE (isLit (image, 652, middle));
        EXPECT_EQ (isLit (image, 514, middle), c.width > 2);
        EXPECT_EQ (isLit (image, 581, middle), c.width >= 70);
        EXPECT_EQ (isLit (image, 582, middle), c.width > 70);
    }
}

TEST_F (FirmwareListPainting, TheBarShowsTheRowsStatus)
{
    const auto paintBar = [this] (int status, float progress)
    {
        return paintBody ([&] (juce::Graphics& g) { wizard.paintRowProgress (g, 1, makeRow ("", "2.05", status, progress)); });
    };

    const int y = barTop (1);
    // `around` leaves a margin on all four sides of the bar to catch stray ink, while `inside` is
    // the area within the two-pixel outline.
    const juce::Rectangle<int> around { 500, y - 6, 170, 31 };
    const juce::Rectangle<int> inside { 514, y + 2, 136, 15 };

    EXPECT_EQ (countInk (paintBar (ImageRow::NotToUpload, 0.5f), { 0, 0, bodyWidth, bodyHeight }), 0);

    const auto queued = paintBar (ImageRow::Queued, 0.0f);
    EXPECT_EQ (countInk (queued, inside), 0);
    // An empty bar is outline only: two strokes of 140 by 2 and two sides of 15 by 2, 620 pixels
    // in all. The corners belong to the long strokes.
    EXPECT_EQ (countInk (queued, around), 2 * 140 * 2 + 2 * 15 * 2);

    // Text only once the row restarts or is done: black on the full bar.
    const auto darkSpan = [&] (const juce::Image& image)
    {
        // Finds the columns that hold dark pixels. This means text only on a full bar, since an
        // unfilled part would be dark as well. The first hit has to create the range, because
        // joining a column to the empty range at 0 would stretch it back to 0.
        juce::Range<int> span;

        for (int x = inside.getX(); x < inside.getRight(); ++x)
            for (int row = inside.getY(); row < inside.getBottom(); ++row)
                if (brightness (image, x, row) < 0x60)
                    span = span.isEmpty() ? juce::Range<int> (x, x + 1) : span.getUnionWith (x);

        return span;
    };

    EXPECT_TRUE (darkSpan (paintBar (ImageRow::Sending, 1.0f)).isEmpty());

    const auto busy = darkSpan (paintBar (ImageRow::Restarting, 1.0f));
    const auto done = darkSpan (paintBar (ImageRow::Done, 1.0f));
    ASSERT_FALSE (busy.isEmpty());
    ASSERT_FALSE (done.isEmpty());
    EXPECT_GT (busy.getLength(), done.getLength());   // "Busy ..." is the longer word

    // The text is centred on the bar, whose middle is 512 + 70 = 582; the tolerance allows for the
    // shapes of the outer letters.
    for (auto span : { busy, done })
        EXPECT_NEAR ((span.getStart() + span.getEnd()) / 2, 582, 3);
}

TEST_F (FirmwareListPainting, TheCautionStandsBelowTheFifthRowBoldWordFirst)
{
    const auto image = paintBody ([this] (juce::Graphics& g) { wizard.paintBootloaderCaution (g); });
    const juce::Rectangle<int> block { 236, 394, bodyWidth - 236, 90 };

    // Equal counts for the whole body and for the block mean that no ink lies outside the block.
    EXPECT_EQ (countInk (image, { 0, 0, bodyWidth, bodyHeight }), countInk (image, block));
    EXPECT_EQ (brightestIn (image, block), 0xff);
    EXPECT_LT (firstInkRow (image, block), 394 + 8);

    // Four lines of text, 18 or 24 pixels apart, all from x 236.
    for (int top : { 394, 412, 436, 454 })
    {
        // The strip leaves out the top of the line, so descenders reaching down from the line
        // above cannot pass for its text.
        EXPECT_GT (countInk (image, { 236, top + 4, 400, 8 }), 0) << "line at " << top;
        EXPECT_LE (firstInkColumn (image, { 0, top, bodyWidth, 18 }), 238) << "line at " << top;
    }

    // "CAUTION:" ends before the plain sentence begins at x 324.
    const auto sentence = firstInkColumn (image, { 320, 394, 40, 18 });
    EXPECT_GE (sentence, 324);
    EXPECT_LE (sentence, 327);
    EXPECT_EQ (countInk (image, { 320, 394, 4, 18 }), 0);
}

TEST_F (FirmwareListPainting, ALongNameStaysInItsColumn)
{
    auto row = makeRow ("", "");
    // Much wider than the 140 pixels from 196 to 336 that a name may use. Both versions are empty,
    // so ink in the columns after that would come from the name.
    row.name = "Bootloader updater with a very long name";
    const auto image = paintBody ([&] (juce::Graphics& g) { wizard.paintImageRow (g, 0, row); });
    const int b = rowTop (0);

    EXPECT_GT (countInk (image, { 196, b, 140, 32 }), 0);
    EXPECT_EQ (countInk (image, { 336, b, 70, 32 }), 0);
}

TEST_F (FirmwareListPainting, AFiveRowListReadsAsAWhole)
{
    const struct
    {
        const char* name;
        const char* deviceVersion;
        const char* availableVersion;
        int status;
        float progress;
    } list[] {
        { "Bootloader", "0.14", "0.15", ImageRow::Done, 1.0f },
        { "Main firmware", "2.01", "2.05", ImageRow::Restarting, 1.0f },
        { "Keyboard", "", "1.02", ImageRow::Sending, 0.5f },
        { "Sound set", "3.00", "3.00", ImageRow::Queued, 0.0f },
        { "Wavetables", "1.10", "1.09", ImageRow::NotToUpload, 0.0f },
    };

    const auto image = paintBody ([&] (juce::Graphics& g) {
        for (int i = 0; i < (int) std::size (list); ++i)
        {
            auto row = makeRow (list[i].deviceVersion, list[i].availableVersion, list[i].status, list[i].progress);
            row.name = list[i].name;
            wizard.paintImageRow (g, i, row);
        }

        wizard.paintBootloaderCaution (g);
    });

    // Each separator spans the list, and nothing lies left of the rows.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE (isLit (image, 400, rowTop (i) + 34)) << "row " << i;

    EXPECT_EQ (countInk (image, { 0, 0, 196, bodyHeight }), 0);

    EXPECT_TRUE (painting::save (image, "firmware-list"));
}
