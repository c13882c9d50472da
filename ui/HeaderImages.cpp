#include "ui/HeaderImages.h"

#include <BinaryData.h>

namespace
{
double primaryDisplayDpi()
{
    // The desktop lists no display on a headless host: fall back to a dpi
    // that picks the small pair.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    return display != nullptr ? display->dpi : 0.0;
}
} // namespace

HeaderImages::HeaderImages() : HeaderImages (primaryDisplayDpi()) {}

HeaderImages::HeaderImages (double mainDisplayDpi)
{
    const bool large = mainDisplayDpi > 128.0;

    logo = large ? juce::ImageFileFormat::loadFrom (BinaryData::orvel70_png, (size_t) BinaryData::orvel70_pngSize)
                 : juce::ImageFileFormat::loadFrom (BinaryData::orvel35_png, (size_t) BinaryData::orvel35_pngSize);

    factoryBanner = large ? juce::ImageFileFormat::loadFrom (BinaryData::factory70_png, (size_t) BinaryData::factory70_pngSize)
                          : juce::ImageFileFormat::loadFrom (BinaryData::factory35_png, (size_t) BinaryData::factory35_pngSize);
}
