#include "PaintingHelpers.h"
#include "ui/BinaryData.h"
#include "ui/HeaderImages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace painting;

namespace
{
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
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        GTEST_SKIP() << "this host has a display";

    const HeaderImages images;
    EXPECT_EQ (images.logo.getBounds(), juce::Rectangle<int> (31, 35));
    EXPECT_EQ (images.factoryBanner.getBounds(), juce::Rectangle<int> (195, 35));
}

TEST (HeaderImages, TheLogoIsWhiteAndTheBannerBlackAndWhiteOnTransparent)
{
    for (double dpi : { 96.0, 192.0 })
    {
        SCOPED_TRACE (juce::String (dpi) + " dpi");
        const HeaderImages images (dpi);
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
        const unsigned char* data;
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
        ASSERT_GT (p.size, 33);
        EXPECT_THAT (std::vector<unsigned char> (p.data, p.data + 8), ::testing::ElementsAreArray (signature));
        EXPECT_EQ (juce::String (reinterpret_cast<const char*> (p.data + 12), 4), "IHDR");
        EXPECT_EQ (p.data[24], 8);     // bit depth
        EXPECT_EQ (p.data[25], 6);     // colour type: RGBA
        EXPECT_EQ (p.data[28], 0);     // no interlace
    }
}
