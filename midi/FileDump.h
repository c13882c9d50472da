#pragma once

#include <JuceHeader.h>

namespace Midi
{
/** The bytes of the MIDI File Dump messages this program sends. Every one
    addresses the instrument as device 01 and names the program 00. */
namespace FileDump
{
    /** A dump request, F0 7E 01 07 03 00 type name F7; `type` gives its
        first four characters. */
    juce::MidiMessage createRequest (const char* type, const char* name);

    /** A file header, F0 7E 01 07 01 00 type length(4 x 7 bits) name F7. */
    juce::MidiMessage createFileHeader (const char* type, int length, const char* name);

    /** Most file bytes in one data packet, and the size of that packet. */
    constexpr int maxPacketData = 112;
    constexpr int maxPacketSize = 137;
} // namespace FileDump

/** The receive side of MIDI File Dump: decodes one received system-exclusive
    body at a time and wakes a thread that waits for it.

    parse() runs on the MIDI input thread; the holder's lock guards the fields
    (the scanner's lock for its receiver, an upgrade record's receiveLock for
    the record's). The fields are written before the event is signalled.
*/
class FileDumpReceiver
{
public:
    enum State
    {
        None = 0,
        Nak = 1,
        Ack = 2,
        EndOfFile = 3,
        Header = 4,
        DataPacket = 5,
        ErrorSequence = 7,
        ErrorChecksum = 8
    };

    FileDumpReceiver();

    /** Forgets everything received; leaves the event as it is. */
    void reset();

    /** Decodes a body: the message without its F0 and its F7, `n` bytes.
        True for a File Dump message this side recognises (fields updated,
        then the event signalled), false for anything else (nothing changes).
        Never reads beyond the n bytes. */
    bool parse (const juce::uint8* body, int n);

    int state = None;
    juce::uint8 name[8] = {};
    juce::uint8 type[4] = {};
    juce::uint8 nameLength = 0;
    juce::uint8 data[FileDump::maxPacketData] = {};
    int fileLength = 0;
    juce::uint8 dataCount = 0;
    juce::uint8 expectedPacket = 0;
    juce::WaitableEvent event { true };

private:
    JUCE_DECLARE_NON_COPYABLE (FileDumpReceiver)
};

/** The body of a received message as the File Dump receiver takes it: the
    bytes between F0 and F7 of a system-exclusive message, and nothing for any
    other message or for one too short to have a body. */
struct MessageBody
{
    explicit MessageBody (const juce::MidiMessage& message);

    const juce::uint8* bytes = nullptr;
    int size = 0;
};

} // namespace Midi
