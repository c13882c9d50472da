#include "midi/UpgradeManager.h"

#include <algorithm>
#include <iterator>

namespace Midi
{
juce::uint16 UpgradeManager::buildNextPacket (UpgradeRecord& record, juce::uint8* out)
{
    const auto remaining = record.end - record.position;

    if (remaining <= 0)
        return 0;

    jassert (record.data != nullptr && out != nullptr);

    const int fileBytes = juce::jmin ((int) remaining, FileDump::maxPacketData);
    const juce::uint8* source = record.data + record.position;

    const juce::uint8 prefix[] = { 0xF0, 0x7E, 0x01, 0x07, 0x02, record.packetNumber };
    std::copy (std::begin (prefix), std::end (prefix), out);

    // Groups of seven file bytes, each behind one byte that holds their top
    // bits: the group's first file byte in bit 6, its seventh in bit 0.
    juce::uint8* encoded = out + 7;
    int encodedCount = 0;

    for (int groupStart = 0; groupStart < fileBytes; groupStart += 7)
    {
        const int groupLength = juce::jmin (7, fileBytes - groupStart);
        juce::uint8 topBits = 0;

        for (int i = 0; i < groupLength; ++i)
        {
            const auto byte = source[groupStart + i];
            topBits = (juce::uint8) (topBits | ((byte >> 7) << (6 - i)));
            encoded[encodedCount + 1 + i] = (juce::uint8) (byte & 0x7F);
        }

        encoded[encodedCount] = topBits;
        encodedCount += 1 + groupLength;
    }

    out[6] = (juce::uint8) (encodedCount - 1);

    // From the 7E through the last encoded byte.
    juce::uint8 checksum = 0;
    for (int i = 1; i < 7 + encodedCount; ++i)
        checksum ^= out[i];

    out[7 + encodedCount] = checksum;
    out[8 + encodedCount] = 0xF7;

    record.position += fileBytes;
    record.packetNumber = (juce::uint8) ((record.packetNumber + 1) & 0x7F);

    return (juce::uint16) (encodedCount + 9);
}

} // namespace Midi
