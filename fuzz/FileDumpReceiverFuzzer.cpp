// Bodies of received messages, one after another, into one File Dump
// receiver, as the scanner's and every upgrade record's receiver get them;
// then the whole input sent as a file through the packet encoder and read
// back.

#include "FuzzInput.h"
#include "midi/UpgradeManager.h"

#include <cstring>

namespace
{
using Receiver = Midi::FileDumpReceiver;

/** Every field parse may write. */
struct Fields
{
    explicit Fields (const Receiver& r)
        : state (r.state), nameLength (r.nameLength), fileLength (r.fileLength),
          dataCount (r.dataCount), expectedPacket (r.expectedPacket)
    {
        std::memcpy (name, r.name, sizeof (name));
        std::memcpy (type, r.type, sizeof (type));
        std::memcpy (data, r.data, sizeof (data));
    }

    bool operator== (const Fields& o) const
    {
        return state == o.state && nameLength == o.nameLength && fileLength == o.fileLength
               && dataCount == o.dataCount && expectedPacket == o.expectedPacket
               && std::memcmp (name, o.name, sizeof (name)) == 0 && std::memcmp (type, o.type, sizeof (type)) == 0
               && std::memcmp (data, o.data, sizeof (data)) == 0;
    }

    int state, nameLength, fileLength, dataCount, expectedPacket;
    juce::uint8 name[8], type[4], data[Midi::FileDump::maxPacketData];
};

bool isKnownState (int state)
{
    switch (state)
    {
        case Receiver::None: case Receiver::Nak: case Receiver::Ack: case Receiver::EndOfFile:
        case Receiver::Header: case Receiver::DataPacket: case Receiver::ErrorSequence:
        case Receiver::ErrorChecksum:
            return true;
        default:
            return false;
    }
}

void parseBodies (FuzzInput input)
{
    Receiver receiver;

    while (! input.isEmpty())
    {
        const auto body = input.chunk();
        const Fields before (receiver);
        const bool taken = receiver.parse (body.data(), (int) body.size());

        if (! taken)
        {
            FUZZ_CHECK (Fields (receiver) == before);
            continue;
        }

        FUZZ_CHECK (isKnownState (receiver.state));
        FUZZ_CHECK (receiver.nameLength <= sizeof (receiver.name));
        FUZZ_CHECK (receiver.dataCount <= Midi::FileDump::maxPacketData);
        FUZZ_CHECK (receiver.expectedPacket < 0x80);
        FUZZ_CHECK (receiver.fileLength >= 0);
    }
}

/** What the engine sends must be read back byte for byte by the receive side,
    and every packet must be a system-exclusive message an instrument can take. */
void sendAndReadBack (const uint8_t* file, size_t size)
{
    Midi::UpgradeManager::UpgradeRecord record;
    record.data = file;
    record.position = 0;
    record.end = (juce::int32) size;
    record.packetNumber = 0;

    Receiver receiver;
    std::vector<juce::uint8> readBack;
    juce::uint8 packet[Midi::FileDump::maxPacketSize];

    while (const auto packetSize = Midi::UpgradeManager::buildNextPacket (record, packet))
    {
        FUZZ_CHECK (packetSize <= Midi::FileDump::maxPacketSize);
        FUZZ_CHECK (isWellFormedSysEx (juce::MidiMessage (packet, packetSize)));

        // The body on a heap block of its own size, as a MIDI input hands it over.
        const std::vector<juce::uint8> body (packet + 1, packet + packetSize - 1);
        FUZZ_CHECK (receiver.parse (body.data(), (int) body.size()));
        FUZZ_CHECK (receiver.state == Receiver::DataPacket);
        readBack.insert (readBack.end(), receiver.data, receiver.data + receiver.dataCount);
    }

    FUZZ_CHECK (readBack.size() == size);
    FUZZ_CHECK (size == 0 || std::memcmp (readBack.data(), file, size) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    parseBodies (FuzzInput (data, size));
    sendAndReadBack (data, size);
    return 0;
}
