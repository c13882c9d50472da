/*
 * Paints the wizard frame into off-screen images and compares their pixels with expected colours,
 * and checks the sizes, colours and PNG format of the header pictures. The frame tests share a
 * fixture that builds a wizard on a virtual port bus, a scanner and an upgrade manager. A test
 * first sets the wizard's public fields (stage names, current stage, factory mode) and then
 * paints, because a picture reflects the state at the moment it was painted. Shapes are compared
 * by exact ARGB value over rectangles whose right and bottom edges are exclusive, while text is
 * judged mostly by the extent of its ink.
 */
#include "PaintingHelpers.h"
#include <BinaryData.h>
#include "ui/AppVersion.h"
#include "ui/HeaderImages.h"
#include "ui/WizardFrame.h"
#include "support/VirtualMidiPorts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace painting;

namespace
{
// These carry full alpha because they are compared with whole ARGB values; an anti-aliased pixel
// that blends two of them matches neither.
constexpr juce::uint32 background = 0xff262626;
constexpr juce::uint32 barGreen = 0xff26e088;
constexpr juce::uint32 markerGreen = 0xff127244;
constexpr juce::uint32 dividerGrey = 0xffc0c0c0;
// Differs from the other colours here, so finding it identifies what paintStage drew.
constexpr juce::uint32 bodyMagenta = 0xffff00ff;

// Satisfies the wizard's need for a listener without reacting to it; the tests look at pixels and
// at the body's paint count, not at these callbacks.
struct IgnoringWizardListener : WizardBase::Listener
{
    void wizardChanged() override {}
    void wizardRepaintNeeded (bool) override {}
    void removeChoiceBoxes (WizardBase&) override {}
    int addChoiceBox (WizardBase&, const juce::StringArray&, int, int) override { return 0; }
};

/** A wizard that shows a fixed stage list. Its body is a magenta column over
    the divider, so a test sees that it was painted after the frame. */
struct StageListWizard : WizardBase
{
    using WizardBase::WizardBase;

    // Follows the array, so a test that replaces stageNames also changes the number of stages.
    int getNumStages() override { return stageNames.size(); }
    juce::String getStageName (int index) override { return stageNames[index]; }
    int getCurrentStage() override { return currentStage; }
    void paintStage (juce::Graphics& g) override
    {
        // Adds up over all paints within one test, so an expected count must include the earlier
        // ones.
        ++bodyPaints;
        g.setColour (juce::Colour (bodyMagenta));
        // Spans x 150 to 179 and so crosses the divider at x 162 and 163. The divider test leaves
        // out rows 300 to 309 for this reason; move both together.
        g.fillRect (150, 300, 30, 10);
    }
    void primaryButtonClicked() override {}
    void secondaryButtonClicked() override {}
    void upgradesFinished() override {}
    void reset() override {}

    juce::StringArray stageNames { "Connect", "Upload", "Calibrate", "Finish" };
    // The tests also use -1, for no current stage.
    int currentStage = 0;
    int bodyPaints = 0;
};

// GoogleTest builds a new fixture object for each test, so changes to the wizard do not carry over
// from one test to the next. Within a test they do.
class WizardFrame : public ::testing::Test
{
protected:
    /** The frame as the main component paints it: over its background. */
    juce::Image paintFrame (int width = 680, int height = 512)
    {
        return paintInto (width, height, [&] (juce::Graphics& g) {
            // Fills first, so that a pixel the frame leaves alone has a known colour to compare
            // with.
            g.fillAll (juce::Colour (background));
            paintWizardFrame (images, g, width, height, wizard);
        });
    }

    /** The rightmost column in the row band of stage i that differs from the
        band's background colour at x 12 and below, or -1. */
    static int rightmostInk (const juce::Image& picture, int stage, juce::uint32 bandBackground)
    {
        int right = -1;
        // Rows are 32 pixels apart from y 64, so stage 1 covers y 96 to 113. That lies inside the
        // marker bar, y 94 to 114, when the stage is current. Stopping before x 160 keeps the
        // divider at x 162 out of the measurement.
        for (int y = 64 + 32 * stage; y < 64 + 32 * stage + 18; ++y)
            for (int x = 12; x < 160; ++x)
                if (argbAt (picture, x, y) != bandBackground)
                    right = std::max (right, x);
        return right;
    }

    // The order of these members matters: the scanner is built on the bus, the manager on the
    // scanner, and the wizard on the manager and the listener. Members are constructed in
    // declaration order and destroyed in reverse.
    VirtualMidiPorts bus;
    Midi::MidiScanner scanner { bus };
    Midi::UpgradeManager manager { scanner };
    IgnoringWizardListener listener;
    StageListWizard wizard { &manager, &listener };
    // 96 dpi selects the small pair, which gives the 31 by 35 logo box and the 195 by 35 banner
    // box that the frame tests expect.
    const HeaderImages images { 96.0 };
};

/** The smallest box holding every pixel of the area that differs from the
    background, or an empty one. */
juce::Rectangle<int> inkBox (const juce::Image& picture, juce::Rectangle<int> area, juce::uint32 areaBackground)
{
    // Starts inside out, so the first differing pixel sets all four sides. Right and bottom are
    // exclusive: a single pixel at (200, 45) gives left 200, right 201, top 45, bottom 46.
    int left = area.getRight(), right = area.getX(), top = area.getBottom(), bottom = area.getY();
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (argbAt (picture, x, y) != areaBackground)
            {
                left = std::min (left, x);
                right = std::max (right, x + 1);
                top = std::min (top, y);
                bottom = std::max (bottom, y + 1);
            }
    // With no differing pixel, left keeps the area's right edge and right its left edge, so the
    // test fails and the empty box is returned.
    return left < right ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom) : juce::Rectangle<int>();
}

// Takes the colour without alpha and adds full alpha, so a transparent black pixel does not count
// as black.
bool hasOpaquePixel (const juce::Image& image, juce::uint32 rgb)
{
    return anyPixelIs (image, image.getBounds(), 0xff000000 | rgb);
}

bool cornersAreTransparent (const juce::Image& image)
{
    const int r = image.getWidth() - 1, b = image.getHeight() - 1;
    for (auto [x, y] : { std::pair { 0, 0 }, { r, 0 }, { 0, b }, { r, b } })
        if (image.getPixelAt (x, y).getAlpha() != 0)
            return false;
    return true;
}
} // namespace

// ---------------------------------------------------------------------------
// HeaderImages

TEST (HeaderImages, DecodesTheLargePairOnlyAboveOneHundredAndTwentyEightDpi)
{
    // The cases 128.0 and 128.5 pin the threshold: 128 itself still gives the small pair. The
    // large banner is 389 wide, not twice 195, so its size is listed rather than calculated.
    const struct
    {
        double dpi;
        int logoWidth, logoHeight, bannerWidth, bannerHeight;
    } cases[] = {
        { 0.0, 31, 35, 195, 35 },
        { 96.0, 31, 35, 195, 35 },
        { 128.0, 31, 35, 195, 35 },
        { 128.5, 62, 70, 389, 70 },
        { 192.0, 62, 70, 389, 70 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dpi) + " dpi");
        const HeaderImages images (c.dpi);
        ASSERT_TRUE (images.logo.isValid());
        ASSERT_TRUE (images.factoryBanner.isValid());
        EXPECT_EQ (images.logo.getBounds(), juce::Rectangle<int> (c.logoWidth, c.logoHeight));
        EXPECT_EQ (images.factoryBanner.getBounds(), juce::Rectangle<int> (c.bannerWidth, c.bannerHeight));
    }
}

TEST (HeaderImages, WithNoDisplayLoadsTheSmallPair)
{
    // The expected sizes are for a host without a primary display, so the test skips itself where
    // there is one.
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        GTEST_SKIP() << "this host has a display";

    const HeaderImages images;
    EXPECT_EQ (images.logo.getBounds(), juce::Rectangle<int> (31, 35));
    EXPECT_EQ (images.factoryBanner.getBounds(), juce::Rectangle<int> (195, 35));
}

TEST (HeaderImages, TheLogoIsWhiteAndTheBannerBlackAndWhiteOnTransparent)
{
    // One value on either side of the 128 dpi threshold, so both pairs are examined.
    for (double dpi : { 96.0, 192.0 })
    {
        SCOPED_TRACE (juce::String (dpi) + " dpi");
        const HeaderImages images (dpi);
        // The height in the name, 35 or 70, keeps the second pass from overwriting the first one's
        // picture.
        save (images.logo, "logo-" + juce::String (images.logo.getHeight()));
        save (images.factoryBanner, "banner-" + juce::String (images.factoryBanner.getHeight()));

        EXPECT_TRUE (images.logo.hasAlphaChannel());
        EXPECT_TRUE (cornersAreTransparent (images.logo));
        EXPECT_TRUE (hasOpaquePixel (images.logo, 0xffffff));
        EXPECT_FALSE (hasOpaquePixel (images.logo, 0x000000));

        EXPECT_TRUE (cornersAreTransparent (images.factoryBanner));
        EXPECT_TRUE (hasOpaquePixel (images.factoryBanner, 0x000000));
        EXPECT_TRUE (hasOpaquePixel (images.factoryBanner, 0xffffff));
    }
}

TEST (HeaderImages, TheCarriedPicturesAreEightBitRgbaPngsWithoutInterlace)
{
    const struct
    {
        const char* name;
        const char* data;    // JUCE's binary data
        int size;
    } pictures[] = {
        { "orvel70_png", BinaryData::orvel70_png, BinaryData::orvel70_pngSize },
        { "orvel35_png", BinaryData::orvel35_png, BinaryData::orvel35_pngSize },
        { "factory70_png", BinaryData::factory70_png, BinaryData::factory70_pngSize },
        { "factory35_png", BinaryData::factory35_png, BinaryData::factory35_pngSize },
    };

    constexpr unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
    for (const auto& p : pictures)
    {
        SCOPED_TRACE (p.name);
        // A PNG opens with an 8-byte signature and the IHDR chunk: 4 bytes of length, 4 of type,
        // 13 of data and 4 of checksum, 33 in all. The assertion comes first so that the fixed
        // offsets read below, up to 28, stay within the data.
        ASSERT_GT (p.size, 33);
        // Plain char may be signed, in which case the first signature byte, 0x89, would read as a
        // negative number.
        const auto* bytes = reinterpret_cast<const unsigned char*> (p.data);
        EXPECT_THAT (std::vector<unsigned char> (bytes, bytes + 8), ::testing::ElementsAreArray (signature));
        // The chunk type follows the 8-byte signature and the 4-byte chunk length.
        EXPECT_EQ (juce::String (p.data + 12, 4), "IHDR");
        // The IHDR data starts at offset 16 with width and height, 4 bytes each, which puts the
        // bit depth at 24.
        EXPECT_EQ (bytes[24], 8);     // bit depth
        EXPECT_EQ (bytes[25], 6);     // colour type: RGBA
        EXPECT_EQ (bytes[28], 0);     // no interlace
    }
}

// ---------------------------------------------------------------------------
// paintWizardFrame

TEST_F (WizardFrame, DrawsTheLogoInItsBoxAndFiveBarsThickeningDownwards)
{
    const auto picture = paintFrame();
    save (picture, "frame-header");

    EXPECT_TRUE (anyPixelIs (picture, { 12, 5, 31, 35 }, 0xffffffff));
    // Together with the next check this covers the margins beside the logo, x 0 to 11 and x 43 to
    // 48.
    EXPECT_TRUE (allPixelsAre (picture, { 0, 0, 12, 60 }, background));
    EXPECT_TRUE (allPixelsAre (picture, { 43, 0, 6, 60 }, background));

    // Holds the first row below the previous bar, so each pass also checks the gap above its bar.
    int y = 0;
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE ("bar " + juce::String (k));
        // Bar 0 covers y 5 and 6, and bar 1 starts at 12, a gap of 5 rows. Bar 4 starts at 33 and
        // is 6 thick, so it ends at y 38 and leaves y at 39.
        const int top = 5 + 7 * k, thickness = 2 + k;
        EXPECT_TRUE (allPixelsAre (picture, { 49, y, 623, top - y }, background));
        EXPECT_TRUE (allPixelsAre (picture, { 49, top, 623, thickness }, barGreen));
        // The bars stop 8 pixels short of the right edge: 680 - 8 = 672.
        EXPECT_TRUE (allPixelsAre (picture, { 672, top, 8, thickness }, background));
        y = top + thickness;
    }
    EXPECT_EQ (y, 39);
}

TEST_F (WizardFrame, ShowsTheBannerOnlyInFactoryMode)
{
    const juce::Rectangle<int> bannerBox (471, 6, 195, 35);
    // Neither the background nor the bars are black, so black in this box shows that the banner
    // was drawn.
    EXPECT_FALSE (anyPixelIs (paintFrame(), bannerBox, 0xff000000));

    wizard.factoryMode = true;
    const auto picture = paintFrame();
    save (picture, "frame-factory-mode");
    EXPECT_TRUE (anyPixelIs (picture, bannerBox, 0xff000000));
    EXPECT_TRUE (anyPixelIs (picture, bannerBox, 0xffffffff));
    // The banner ends at x 471 + 195 = 666, so the 14 columns to its right must hold no black.
    EXPECT_FALSE (anyPixelIs (picture, { 666, 0, 14, 42 }, 0xff000000));
}

TEST_F (WizardFrame, WritesTheDateAtTheTopRightBelowTheBars)
{
    const auto picture = paintFrame (680, 512);
    save (picture, "frame-date");

    // The date is right-justified at the top of the rectangle from (0, 42)
    // to 8 pixels short of the right edge, in the context's font at height
    // 10: its line's advance ends at x 672 and its ascent starts at y 42.
    // Its ink must cover the pixels its glyph outlines then cross.
    juce::Image scratch (juce::Image::ARGB, 1, 1, true);
    const auto font = juce::Graphics (scratch).getCurrentFont().withHeight (10.0f);
    juce::GlyphArrangement line;
    line.addLineOfText (font, appVersionText, 0.0f, 0.0f);
    const auto advance = line.getBoundingBox (0, -1, true);
    // The line was laid out with its baseline at y 0, so the top of its box is negative.
    // Subtracting the box's right and top edges moves those edges to x 672 and y 42.
    line.moveRangeOfGlyphs (0, -1, 672.0f - advance.getRight(), 42.0f - advance.getY());
    juce::Path outlines;
    line.createPath (outlines);
    const auto crossed = outlines.getBounds().getSmallestIntegerContainer();

    // Between the bars (down to y 38) and the first stage's marker (from
    // y 62), right of the marker's tip.
    const auto ink = inkBox (picture, { 172, 39, 508, 23 }, background);

    // Anti-aliasing may leave the outermost pixel on a side too faint to
    // see, but never puts ink outside the outlines.
    EXPECT_TRUE (crossed.contains (ink)) << "ink " << ink.toString() << ", outlines cross " << crossed.toString();
    // The ink lies within the outlines' box by the check above, so these four differences are not
    // negative and each may be 0 or 1.
    EXPECT_LE (ink.getX() - crossed.getX(), 1);
    EXPECT_LE (crossed.getRight() - ink.getRight(), 1);
    EXPECT_LE (ink.getY() - crossed.getY(), 1);
    EXPECT_LE (crossed.getBottom() - ink.getBottom(), 1);

    // In 0xffd0d0d0: at height 10 the thin strokes cover no pixel wholly, so
    // the brightest one is a neutral grey just short of that colour.
    juce::Colour brightest;
    for (int y = 42; y < 54; ++y)
        for (int x = 600; x < 672; ++x)
            if (picture.getPixelAt (x, y).getBrightness() > brightest.getBrightness())
                brightest = picture.getPixelAt (x, y);
    EXPECT_EQ (brightest.getRed(), brightest.getGreen());
    EXPECT_EQ (brightest.getGreen(), brightest.getBlue());
    // The three channels are equal by now, so testing red is enough. The lower limit lies far
    // above the background's 0x26, so a missing date fails here.
    EXPECT_GE (brightest.getRed(), 0xc0);
    EXPECT_LE (brightest.getRed(), 0xd0);
}

TEST_F (WizardFrame, MarksTheCurrentStageAndLeavesTheDividerAGapAroundIt)
{
    struct Case
    {
        int stage;
        int markerTop;        // -1: no marker
        int upperEnd;         // -1: no upper segment
        int lowerStart;
    };
    // The marker starts 2 pixels above its row: 64 - 2 = 62 for stage 0 and 96 - 2 = 94 for stage
    // 1. The gap runs from 8 above the marker's top to 30 below it, so 86 to 124 for stage 1. For
    // stage 0 it would open at y 54, above the divider's start at 64, so no upper segment remains.
    const Case cases[] = {
        { 0, 62, -1, 92 },
        { 1, 94, 86, 124 },
        { -1, -1, -1, 68 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("current stage " + juce::String (c.stage));
        wizard.currentStage = c.stage;
        const auto picture = paintFrame();
        save (picture, "frame-stage-" + juce::String (c.stage));

        if (c.markerTop >= 0)
        {
            EXPECT_TRUE (allPixelsAre (picture, { 0, c.markerTop, 12, 21 }, markerGreen));
            // The background rows directly above and below fix the bar's height at exactly 21.
            EXPECT_TRUE (allPixelsAre (picture, { 0, c.markerTop - 1, 12, 1 }, background));
            EXPECT_TRUE (allPixelsAre (picture, { 0, c.markerTop + 21, 12, 1 }, background));

            // The tip of the triangle at x 171, half way down the bar.
            const int tipY = c.markerTop + 11;
            EXPECT_EQ (argbAt (picture, 169, tipY), markerGreen);
            // The tip covers this pixel in part, so its exact colour is left open and it need only
            // differ from the background.
            EXPECT_NE (argbAt (picture, 170, tipY), background);
            EXPECT_TRUE (allPixelsAre (picture, { 171, c.markerTop - 1, 30, 23 }, background));
        }
        else
        {
            EXPECT_FALSE (anyPixelIs (picture, picture.getBounds(), markerGreen));
        }

        // The divider, two pixels wide at x 162 and 163.
        const juce::Rectangle<int> column (162, 0, 2, 512);
        // Runs from the end of the gap to 32 pixels above the window's bottom, 512 - 32 = 480. For
        // stage 1 that is y 124 to 479.
        const auto lower = column.withTop (c.lowerStart).withBottom (480);
        EXPECT_TRUE (allPixelsAre (picture, lower.withBottom (300), dividerGrey));
        EXPECT_TRUE (allPixelsAre (picture, lower.withTop (310), dividerGrey));    // below the body
        // Starts at 481, so row 480 is asserted neither way.
        EXPECT_FALSE (anyPixelIs (picture, column.withTop (481), dividerGrey));

        if (c.upperEnd < 0)
        {
            EXPECT_FALSE (anyPixelIs (picture, column.withBottom (c.lowerStart), dividerGrey));
        }
        else
        {
            EXPECT_TRUE (allPixelsAre (picture, column.withTop (64).withBottom (c.upperEnd), dividerGrey));
            EXPECT_FALSE (anyPixelIs (picture, column.withBottom (64), dividerGrey));
            // The gap itself, y 86 to 123 for stage 1.
            EXPECT_FALSE (anyPixelIs (picture, column.withTop (c.upperEnd).withBottom (c.lowerStart), dividerGrey));
        }
    }
}

TEST_F (WizardFrame, ColoursTheStageNamesByTheirPlaceBeforeOrAfterTheCurrentOne)
{
    // The same word three times, so that a difference in width can come only from the way it is
    // drawn.
    wizard.stageNames = { "Calibrate", "Calibrate", "Calibrate" };
    wizard.currentStage = 1;
    const auto picture = paintFrame();
    save (picture, "frame-stage-names");

    // The passed colour has the same value as the divider, but the area ends at x 159, so the
    // divider cannot satisfy this check.
    EXPECT_TRUE (anyPixelIs (picture, { 12, 64, 148, 20 }, 0xffc0c0c0));     // passed
    EXPECT_TRUE (anyPixelIs (picture, { 12, 96, 148, 20 }, 0xffffffff));     // current
    EXPECT_TRUE (anyPixelIs (picture, { 12, 128, 148, 20 }, 0xff7c7c7c));    // to come
    EXPECT_FALSE (anyPixelIs (picture, { 12, 64, 148, 20 }, 0xff7c7c7c));
    EXPECT_FALSE (anyPixelIs (picture, { 12, 128, 148, 20 }, 0xffc0c0c0));

    // The current name is bold, so the same word runs wider.
    const int passed = rightmostInk (picture, 0, background);
    // The current name stands on the marker bar, so its ink is measured against the marker's
    // green.
    const int current = rightmostInk (picture, 1, markerGreen);
    const int toCome = rightmostInk (picture, 2, background);
    EXPECT_EQ (passed, toCome);
    EXPECT_GT (current, passed);

    // Without a current stage all names take the colour of those to come. The areas 100 pixels
    // high span the three rows, y 64 to 163.
    wizard.currentStage = -1;
    const auto none = paintFrame();
    EXPECT_TRUE (anyPixelIs (none, { 12, 64, 148, 20 }, 0xff7c7c7c));
    EXPECT_FALSE (anyPixelIs (none, { 12, 64, 148, 100 }, 0xffc0c0c0));
    EXPECT_FALSE (anyPixelIs (none, { 12, 64, 148, 100 }, 0xffffffff));
    // Row 1 now has no marker behind it, and its width equals that of the regular names, so it is
    // no longer bold.
    EXPECT_EQ (rightmostInk (none, 1, background), passed);
}

TEST_F (WizardFrame, PaintsTheStageBodyLastOverTheFrame)
{
    const auto picture = paintFrame();
    EXPECT_EQ (wizard.bodyPaints, 1);
    EXPECT_TRUE (allPixelsAre (picture, { 150, 300, 30, 10 }, bodyMagenta));    // over the divider
}

TEST_F (WizardFrame, BelowOneHundredPixelsEitherWayDrawsTheLogoAlone)
{
    // Each size falls one pixel short in one direction while the other is ample, so either limit
    // alone must suffice.
    for (auto [width, height] : { std::pair { 99, 512 }, { 680, 99 } })
    {
        SCOPED_TRACE (juce::String (width) + " x " + juce::String (height));
        // Switched on so that the background checks below would also catch a banner.
        wizard.factoryMode = true;
        const auto picture = paintFrame (width, height);
        save (picture, "frame-" + juce::String (width) + "x" + juce::String (height));

        EXPECT_TRUE (anyPixelIs (picture, { 12, 5, 31, 35 }, 0xffffffff));
        // Everything right of the logo box, which ends at x 12 + 31 = 43. The next check covers
        // everything below it, from y 5 + 35 = 40.
        EXPECT_TRUE (allPixelsAre (picture, picture.getBounds().withLeft (43), background));
        EXPECT_TRUE (allPixelsAre (picture, picture.getBounds().withTop (40), background));
        EXPECT_EQ (wizard.bodyPaints, 0);
    }

    // Exactly 100 either way is enough for the full frame.
    const auto smallest = paintFrame (100, 100);
    save (smallest, "frame-100x100");
    // The bar's right end follows the width: 100 - 8 = 92, which leaves 43 pixels from x 49.
    EXPECT_TRUE (allPixelsAre (smallest, { 49, 5, 43, 2 }, barGreen));
    EXPECT_EQ (argbAt (smallest, 92, 5), background);
    // The two smaller paints did not reach the body, so this one brings the count to 1.
    EXPECT_EQ (wizard.bodyPaints, 1);

    // In so low a window the lower divider segment runs upwards from y 124 to
    // y 68, and is drawn all the same.
    wizard.currentStage = 1;
    EXPECT_TRUE (allPixelsAre (paintFrame (100, 100), { 162, 68, 2, 56 }, dividerGrey));
}
