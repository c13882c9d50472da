#include "midi/FileDump.h"

#include <cstring>
#include <vector>

namespace Midi
{
namespace
{
    constexpr juce::uint8 universalNonRealTime = 0x7E;
    constexpr juce::uint8 instrumentDevice = 0x01;
    constexpr juce::uint8 fileDump = 0x07;
    constexpr juce::uint8 thisProgram = 0x00;

    constexpr juce::uint8 subHeader = 0x01;
    constexpr juce::uint8 subDataPacket = 0x02;
    constexpr juce::uint8 subRequest = 0x03;

    constexpr juce::uint8 handshakeAck = 0x7F;
    constexpr juce::uint8 handshakeNak = 0x7E;
    constexpr juce::uint8 handshakeEof = 0x7B;

    // Headers come from the instrument, which names itself 01.
    constexpr juce::uint8 instrumentSender = 0x01;

    // Body offsets of received headers and data packets.
    constexpr int headerTypeOffset = 5;
    constexpr int headerLengthOffset = 9;
    constexpr int headerNameOffset = 13;
    constexpr int packetNumberOffset = 4;
    constexpr int packetCountOffset = 5;
    constexpr int packetDataOffset = 6;

    // The shortest header or data packet: a packet carrying one file byte.
    constexpr int shortestFileBody = 9;

    // A count above this would claim more than the 128 encoded bytes that
    // `data` has room for once unpacked.
    constexpr juce::uint8 largestCount = 0x7F;

    constexpr int groupSize = 7;

    /** The body of a request or header up to its file type: 7E 01 07 sub 00
        type. `type` gives four characters; a shorter one is padded with
        blanks rather than read beyond its end. */
    std::vector<juce::uint8> beginBody (juce::uint8 subId, const char* type)
    {
        std::vector<juce::uint8> body { universalNonRealTime, instrumentDevice, fileDump, subId, thisProgram };
        jassert (type != nullptr && std::strlen (type) >= 4);

        const auto typeLength = type != nullptr ? std::strlen (type) : 0;
        for (size_t i = 0; i < 4; ++i)
            body.push_back (i < typeLength ? (juce::uint8) type[i] : (juce::uint8) ' ');

        return body;
    }

    void appendName (std::vector<juce::uint8>& body, const char* name)
    {
        if (name != nullptr)
            body.insert (body.end(), name, name + std::strlen (name));
    }

    juce::MidiMessage toSysEx (const std::vector<juce::uint8>& body)
    {
        return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
    }

    bool isNamePrintable (juce::uint8 byte) { return byte >= 0x20 && byte <= 0x7E; }
} // namespace

namespace FileDump
{
    juce::MidiMessage createRequest (const char* type, const char* name)
    {
        auto body = beginBody (subRequest, type);
        appendName (body, name);
        return toSysEx (body);
    }

    juce::MidiMessage createFileHeader (const char* type, int length, const char* name)
    {
        auto body = beginBody (subHeader, type);

        for (int shift = 0; shift < 28; shift += 7)
            body.push_back ((juce::uint8) ((length >> shift) & 0x7F));

        appendName (body, name);
        return toSysEx (body);
    }
} // namespace FileDump

FileDumpReceiver::FileDumpReceiver() = default;

void FileDumpReceiver::reset()
{
    state = None;
    std::memset (name, 0, sizeof (name));
    std::memset (type, 0, sizeof (type));
    nameLength = 0;
    fileLength = 0;
    dataCount = 0;
    expectedPacket = 0;
}

bool FileDumpReceiver::parse (const juce::uint8* body, int n)
{
    if (body == nullptr)
        return false;

    if (n == 4)
    {
        if (body[0] != universalNonRealTime || body[1] != thisProgram)
            return false;

        switch (body[2])
        {
            case handshakeAck: state = Ack; break;
            case handshakeNak: state = Nak; break;
            case handshakeEof: state = EndOfFile; break;
            default: break; // WAIT, CANCEL and the rest change nothing here.
        }

        event.signal();
        return true;
    }

    if (n < shortestFileBody || body[2] != fileDump)
        return false;

    if (body[3] == subHeader)
    {
        if (body[4] != instrumentSender)
            return false;

        std::memcpy (type, body + headerTypeOffset, sizeof (type));

        // A body that ends inside the length reads as if the missing groups
        // were zero, and has no name.
        fileLength = 0;
        for (int i = 0; i < 4 && headerLengthOffset + i < n; ++i)
            fileLength += (int) body[headerLengthOffset + i] << (7 * i);

        nameLength = 0;
        for (int i = headerNameOffset; i < n && nameLength < sizeof (name) && isNamePrintable (body[i]); ++i)
            name[nameLength++] = body[i];

        expectedPacket = 0;
        state = Header;
        event.signal();
        return true;
    }

    if (body[3] != subDataPacket)
        return false;

    if (body[packetNumberOffset] != expectedPacket)
    {
        state = ErrorSequence;
        event.signal();
        return true;
    }

    juce::uint8 checksum = 0;
    for (int i = 0; i < n; ++i)
        checksum ^= body[i];

    // The encoded bytes lie between the count and the checksum, the last body
    // byte. A count that claims more than lie there, or more than `data`
    // holds, is as corrupt as a bad checksum.
    const int count = body[packetCountOffset];
    const int encodedPresent = n - 1 - packetDataOffset;

    if (checksum != 0 || count > largestCount || count + 1 > encodedPresent)
    {
        state = ErrorChecksum;
        event.signal();
        return true;
    }

    // Each group byte is followed by up to seven bytes whose top bits it
    // holds, the first file byte's in bit 6; 128 encoded bytes make 112.
    const juce::uint8* encoded = body + packetDataOffset;
    const int encodedCount = count + 1;
    juce::uint8 groupBits = 0;
    int inGroup = groupSize;
    dataCount = 0;

    for (int i = 0; i < encodedCount; ++i)
    {
        if (inGroup == groupSize)
        {
            groupBits = encoded[i];
            inGroup = 0;
            continue;
        }

        const auto topBit = (juce::uint8) ((groupBits << (inGroup + 1)) & 0x80);
        data[dataCount++] = (juce::uint8) ((encoded[i] & 0x7F) | topBit);
        ++inGroup;
    }

    expectedPacket = (juce::uint8) ((expectedPacket + 1) & 0x7F);
    state = DataPacket;
    event.signal();
    return true;
}

MessageBody::MessageBody (const juce::MidiMessage& message)
{
    const auto rawSize = message.getRawDataSize();

    if (message.isSysEx() && rawSize >= 2)
    {
        bytes = message.getRawData() + 1;
        size = rawSize - 2;
    }
}

} // namespace Midi
