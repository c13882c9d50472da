// An INFO text built from arbitrary pieces, as an instrument's reply packets
// append to it, parsed, searched and handed on as the scanner does.

#include "FuzzInput.h"
#include "midi/InfoText.h"

#include <string>

namespace
{
using Midi::InfoText;

bool isLineByte (juce::uint8 byte) { return byte >= 0x20 && byte <= 0x7F; }

void checkText (const InfoText& info)
{
    FUZZ_CHECK (info.length <= InfoText::maxLength);
    FUZZ_CHECK (info.text[info.length] == 0);

    for (auto* entry : info.entries)
    {
        FUZZ_CHECK (isLineByte ((juce::uint8) entry->key));

        for (auto c : entry->value)
            FUZZ_CHECK (c >= 0x20 && c <= 0x7F);
    }
}

/** One parse adds one entry per line: together, with the byte that ended each
    line, no more bytes than the text holds and the zero after it. */
void checkParse (const InfoText& info, int entriesBefore)
{
    int lineBytes = 0;

    for (int i = entriesBefore; i < info.entries.size(); ++i)
        lineBytes += 2 + info.entries[i]->value.length();

    FUZZ_CHECK (lineBytes <= info.length + 1);
}

/** getValue finds the first entry with the key among the first 128, and no
    other; getFirstValue the first entry's value. */
void checkSearch (const InfoText& info)
{
    for (int key = 0; key < 256; ++key)
    {
        juce::String expected;

        for (int i = 0; i < juce::jmin (info.entries.size(), InfoText::maxSearchedEntries); ++i)
        {
            if (info.entries[i]->key == (char) key)
            {
                expected = info.entries[i]->value;
                break;
            }
        }

        FUZZ_CHECK (info.getValue ((char) key) == expected);
    }

    FUZZ_CHECK (info.getFirstValue() == (info.entries.isEmpty() ? juce::String() : info.entries[0]->value));
}

/** Moving the text away and back keeps its entries and bytes. */
void moveAwayAndBack (InfoText& info)
{
    const auto entries = info.entries.size();
    const auto length = info.length;
    const std::string text (info.text, info.length);

    InfoText elsewhere;
    elsewhere.moveFrom (info);
    FUZZ_CHECK (info.entries.isEmpty());
    FUZZ_CHECK (elsewhere.entries.size() == entries && elsewhere.length == length);

    info.moveFrom (elsewhere);
    FUZZ_CHECK (elsewhere.entries.isEmpty());
    FUZZ_CHECK (info.entries.size() == entries && info.length == length);
    FUZZ_CHECK (std::string (info.text, info.length) == text);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzInput input (data, size);
    InfoText info;
    int parses = 0;

    while (! input.isEmpty())
    {
        switch (input.byte() % 4)
        {
            case 0:
            case 1:
            {
                const auto piece = input.chunk();
                const auto before = info.length;
                info.append (piece.data(), (juce::uint16) piece.size());
                FUZZ_CHECK (info.length == juce::jmin ((int) before + (int) piece.size(), InfoText::maxLength));
                break;
            }

            case 2:
            {
                const auto entriesBefore = info.entries.size();
                info.parse();
                checkParse (info, entriesBefore);

                // Searching all 256 keys is slow; the first parses and the
                // end of the input cover it.
                if (++parses <= 3)
                    checkSearch (info);

                break;
            }

            default:
                moveAwayAndBack (info);
                break;
        }

        checkText (info);
    }

    checkSearch (info);
    info.reset();
    FUZZ_CHECK (info.length == 0 && info.entries.isEmpty() && info.text[0] == 0);
    return 0;
}
