#include "midi/UpgradeManager.h"

namespace Midi
{
namespace
{
const char* const notCompatible = "This upgrader is not compatible with your firmware.";

/** The header's bytes up to its terminating zero, but never more than an
    InfoText holds; reads nothing past the zero. */
juce::uint16 boundedHeaderLength (const char* header)
{
    juce::uint16 length = 0;

    if (header != nullptr)
        while (length < InfoText::maxLength && header[length] != 0)
            ++length;

    return length;
}
} // namespace

bool UpgradeManager::checkCompatibility (const InfoText& deviceInfo, const char* imageHeader,
                                         juce::String& message, juce::String& details)
{
    InfoText image;
    image.append (reinterpret_cast<const juce::uint8*> (imageHeader), boundedHeaderLength (imageHeader));

    if (image.text[0] == '=')
        image.parse();

    const auto deviceId = deviceInfo.getValue ('=');
    const auto imageId = image.getValue ('=');

    if (deviceId != imageId)
    {
        message = notCompatible;
        details = "(Expected ID '" + deviceId + "'; actual '" + imageId + "')";
        return false;
    }

    // One character per supported version, so a substring test: an instrument
    // that reports no hardware version passes.
    const auto hardware = deviceInfo.getValue ('/');
    const auto supported = image.getValue ('/');

    if (hardware.isNotEmpty() && supported.indexOf (hardware) < 0)
    {
        message = notCompatible;
        details = "(Hardware version " + hardware + "; upgrade supports " + formatVersionList (supported) + ")";
        return false;
    }

    return true;
}

juce::String UpgradeManager::formatVersionList (const juce::String& versions)
{
    juce::StringArray characters;

    for (auto c = versions.getCharPointer(); ! c.isEmpty();)
        characters.add (juce::String::charToString (c.getAndAdvance()));

    return characters.joinIntoString (",");
}

} // namespace Midi
