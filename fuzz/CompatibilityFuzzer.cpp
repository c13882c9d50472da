// The compatibility check of an instrument's INFO text against a firmware
// header: the INFO text arbitrary, the header either arbitrary or one of the
// carried images' headers.

#include "FuzzInput.h"
#include "firmware/Images.h"
#include "midi/UpgradeManager.h"

#include <string>

namespace
{
using Engine = Midi::UpgradeManager;

const char* const notCompatible = "This upgrader is not compatible with your firmware.";

/** The INFO text as the scanner keeps it: parsed only when it opens with "=". */
void readInfo (Midi::InfoText& info, const std::vector<juce::uint8>& bytes)
{
    info.append (bytes.data(), (juce::uint16) juce::jmin (bytes.size(), (size_t) 0xFFFF));

    if (info.text[0] == '=')
        info.parse();
}

const std::vector<const Firmware*>& carriedImages()
{
    static const OsprinBlug osprinBlug;
    static const OsprinKeyScanner keyScanner;
    static const OsprinSurface surface;
    static const OsprinMain osprinMain;
    static const OsprinWavetables wavetables;
    static const VarkolianBlug varkolianBlug;
    static const VarkolianMain varkolianMain;
    static const std::vector<const Firmware*> images { &osprinBlug, &keyScanner, &surface, &osprinMain,
                                                       &wavetables, &varkolianBlug, &varkolianMain };
    return images;
}

/** The result and texts of one check; a compatible instrument leaves the
    texts as they were. */
bool check (const Midi::InfoText& info, const char* header)
{
    juce::String message = "untouched", details = "untouched";
    const bool compatible = Engine::checkCompatibility (info, header, message, details);

    if (compatible)
    {
        FUZZ_CHECK (message == "untouched" && details == "untouched");
    }
    else
    {
        FUZZ_CHECK (message == notCompatible);
        FUZZ_CHECK (details.startsWithChar ('(') && details.endsWithChar (')'));
    }

    return compatible;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzInput input (data, size);
    const auto choice = input.byte();
    const auto infoBytes = input.chunk();

    // A header is a zero-terminated text; an arbitrary one may be longer than
    // an INFO text holds and hold zeros of its own.
    std::string header;

    if (choice % 8 == 7)
    {
        while (! input.isEmpty())
            header.push_back ((char) input.byte());
    }
    else
    {
        header = carriedImages()[(size_t) (choice % 7)]->getHeader();
    }

    Midi::InfoText info;
    readInfo (info, infoBytes);
    const bool compatible = check (info, header.c_str());
    FUZZ_CHECK (check (info, header.c_str()) == compatible);

    // An instrument whose INFO text is the header itself always passes.
    const std::string headerText (header.c_str());

    if (! headerText.empty() && headerText[0] == '=')
    {
        Midi::InfoText itself;
        readInfo (itself, std::vector<juce::uint8> (headerText.begin(), headerText.end()));
        FUZZ_CHECK (check (itself, header.c_str()));
    }

    return 0;
}
