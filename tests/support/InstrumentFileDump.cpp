/*
 * Builds and reads the MIDI File Dump messages of the simulated instrument. Builders return whole
 * messages, while parsers expect the body that sysexBody cuts out, so each offset in a parser is
 * one less than in the matching builder. A parser checks size and seven-bit content before it
 * picks out fields, and answers nullopt rather than a partial result. No state is kept between
 * calls.
 */
#include "support/InstrumentFileDump.h"

namespace InstrumentDump
{
namespace
{
    void appendAscii (Bytes& out, const juce::String& text)
    {
        // Data bytes inside a system-exclusive message must stay below 0x80, so a character beyond
        // ASCII is altered, not refused: 0xE9 becomes 0x69.
        for (auto c : text)
            out.push_back ((juce::uint8) (c & 0x7F));
    }

    juce::String asciiOf (const Bytes& body, size_t from, size_t to)
    {
        juce::String text;
        for (auto i = from; i < to; ++i)
            text += juce::String::charToString ((juce::juce_wchar) body[i]);
        return text;
    }

    bool allSevenBit (const Bytes& body)
    {
        return std::all_of (body.begin(), body.end(), [] (juce::uint8 b) { return b < 0x80; });
    }

    bool isFileDump (const Bytes& body, juce::uint8 subId, size_t minimumSize)
    {
        // The size test must come first, and minimumSize must be at least 4, for the indexing to
        // be valid. The device byte, body[1], is left to the caller.
        return body.size() >= minimumSize && body[0] == 0x7E && body[2] == 0x07 && body[3] == subId
               && allSevenBit (body);
    }
} // namespace

Bytes bytesOf (const juce::MidiMessage& message)
{
    auto* raw = message.getRawData();
    return Bytes (raw, raw + message.getRawDataSize());
}

juce::MidiMessage toMessage (const Bytes& message)
{
    return juce::MidiMessage (message.data(), (int) message.size());
}

std::optional<Bytes> sysexBody (const Bytes& message)
{
    // The size test also protects front() and back() from an empty vector. A bare F0 F7 passes and
    // gives an empty body.
    if (message.size() < 2 || message.front() != 0xF0 || message.back() != 0xF7)
        return std::nullopt;
    return Bytes (message.begin() + 1, message.end() - 1);
}

Bytes fileHeader (juce::uint8 device, juce::uint8 sender, const juce::String& type, int length, const juce::String& name)
{
    Bytes out { 0xF0, 0x7E, device, 0x07, headerId, sender };
    // The type always fills four characters, since the fields after it sit at fixed offsets.
    appendAscii (out, type.paddedRight (' ', 4).substring (0, 4));
    // Four groups of seven bits, lowest first: 224 goes out as 60 01 00 00. Bits above the 28th
    // are dropped.
    for (int shift = 0; shift < 28; shift += 7)
        out.push_back ((juce::uint8) ((length >> shift) & 0x7F));
    appendAscii (out, name);
    out.push_back (0xF7);
    return out;
}

Bytes dataPacket (juce::uint8 device, int number, const juce::uint8* bytes, int count)
{
    jassert (count >= 0 && count <= maxPacketBytes);
    // The final 0 holds the place of the count, known only once the data is encoded.
    Bytes out { 0xF0, 0x7E, device, 0x07, packetId, (juce::uint8) (number & 0x7F), 0 };

    for (int start = 0; start < count; start += 7)
    {
        const int inGroup = std::min (7, count - start);
        juce::uint8 topBits = 0;
        // The group's first byte owns bit 0x40, the next 0x20 and so on: 80 01 is sent as 40 00
        // 01.
        for (int i = 0; i < inGroup; ++i)
            if ((bytes[start + i] & 0x80) != 0)
                topBits |= (juce::uint8) (0x40 >> i);
        out.push_back (topBits);
        for (int i = 0; i < inGroup; ++i)
            out.push_back ((juce::uint8) (bytes[start + i] & 0x7F));
    }

    // Seven bytes precede the data. The count is stored less one, so a full packet of 112 bytes,
    // 16 groups or 128 encoded bytes, still fits as 127.
    const auto encoded = out.size() - 7;
    out[6] = (juce::uint8) (encoded == 0 ? 0 : encoded - 1);
    juce::uint8 checksum = 0;
    // Starts after the F0 and must follow the count, which the checksum covers.
    for (size_t i = 1; i < out.size(); ++i)
        checksum ^= out[i];
    out.push_back (checksum);
    out.push_back (0xF7);
    return out;
}

Bytes handshake (juce::uint8 device, juce::uint8 code, int number)
{
    return { 0xF0, 0x7E, device, code, (juce::uint8) (number & 0x7F), 0xF7 };
}

std::optional<Request> parseRequest (const Bytes& body)
{
    // Nine fixed bytes plus at least one character of name.
    if (! isFileDump (body, requestId, 10))
        return std::nullopt;
    return Request { body[1], body[4], asciiOf (body, 5, 9), asciiOf (body, 9, body.size()) };
}

std::optional<Header> parseHeader (const Bytes& body)
{
    // Unlike a request, a header may have an empty name: 13 is just the fixed part.
    if (! isFileDump (body, headerId, 13))
        return std::nullopt;

    int length = 0;
    for (int group = 0; group < 4; ++group)
        length |= body[(size_t) (9 + group)] << (7 * group);
    return Header { body[1], body[4], asciiOf (body, 5, 9), asciiOf (body, 13, body.size()), length };
}

std::optional<Packet> parsePacket (const Bytes& body)
{
    // 7E dd 07 02 pp cc, then cc + 1 encoded bytes, then the checksum.
    if (! isFileDump (body, packetId, 8))
        return std::nullopt;

    const size_t encoded = (size_t) body[5] + 1;
    // Demands the exact size, so neither a cut-off packet nor one with extra bytes gets through.
    if (body.size() != 6 + encoded + 1)
        return std::nullopt;

    juce::uint8 sum = 0;
    // The sum includes the checksum itself, which cancels the rest to zero when intact.
    for (auto b : body)
        sum ^= b;
    if (sum != 0)
        return std::nullopt;

    Packet packet { body[1], body[4], {} };
    const size_t end = 6 + encoded;
    for (size_t groupStart = 6; groupStart < end; groupStart += 8)
    {
        const auto topBits = body[groupStart];
        // Only the last group can be short. With two bytes in it the mask is 0x1F, leaving 0x40
        // and 0x20 as the permitted top bits.
        const auto inGroup = std::min<size_t> (7, end - groupStart - 1);
        if (inGroup == 0 || (topBits & (0x7F >> inGroup)) != 0)
            return std::nullopt;   // an empty group, or top bits for bytes that are not there

        for (size_t i = 0; i < inGroup; ++i)
        {
            const bool top = (topBits & (0x40 >> i)) != 0;
            packet.data.push_back ((juce::uint8) (body[groupStart + 1 + i] | (top ? 0x80 : 0)));
        }
    }
    return packet;
}

std::optional<Handshake> parseHandshake (const Bytes& body)
{
    // Any code is accepted here; telling ACK from NAK is up to the caller.
    if (body.size() != 4 || body[0] != 0x7E || ! allSevenBit (body))
        return std::nullopt;
    return Handshake { body[1], body[2], body[3] };
}

bool isMakerCommand (const Bytes& message)
{
    // Takes the whole message, not a body. Five bytes is the prefix plus a separate F7, so a
    // command without content still counts.
    return message.size() >= 5 && message[0] == 0xF0 && message[1] == 0x00 && message[2] == 0x5E
           && message[3] == 0x33 && message.back() == 0xF7;
}
} // namespace InstrumentDump
