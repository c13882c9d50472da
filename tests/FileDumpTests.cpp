/*
 * Checks File Dump messages in both directions. What the encoder builds is compared with fixed
 * bytes, and the receiver is given message bodies, without F0 and F7, and then inspected through
 * its fields. The result of parse and the receiver's state are judged apart: parse tells whether a
 * body was recognised at all, state what became of it, so a corrupt packet still returns true.
 * Order matters, because a packet is taken only when its number equals expectedPacket, which a
 * header or reset puts back to 0. Many bad bodies are good ones from the helpers with one thing
 * changed.
 */
#include "midi/FileDump.h"
#include "midi/UpgradeManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using ::testing::ElementsAreArray;
using Bytes = std::vector<juce::uint8>;

namespace
{
using Receiver = Midi::FileDumpReceiver;

Bytes bytesOf (const juce::MidiMessage& message)
{
    const auto* raw = message.getRawData();
    return Bytes (raw, raw + message.getRawDataSize());
}

/** Appends byte by byte: g++ 12 warns wrongly about vector range inserts. */
void append (Bytes& to, const Bytes& bytes)
{
    for (auto b : bytes)
        to.push_back (b);
}

/** Parses a copy of `body` in a heap block of exactly its size, so that
    AddressSanitizer reports any read beyond it. */
bool parseExact (Receiver& receiver, const Bytes& body)
{
    // An empty body still gets a block of one byte, while the size handed to parse stays 0, so the
    // refusal has to come from the size.
    const std::unique_ptr<juce::uint8[]> copy (new juce::uint8[juce::jmax ((size_t) 1, body.size())]);
    std::copy (body.begin(), body.end(), copy.get());
    return receiver.parse (copy.get(), (int) body.size());
}

/** Sets the last body byte so that the XOR of the whole body is 0. */
Bytes withChecksum (Bytes body)
{
    // Calling back() on an empty vector is undefined, so an empty body is returned as it came.
    if (body.empty())
        return body;

    juce::uint8 sum = 0;
    // The loop stops before the last byte, whose old value is overwritten, so callers put any
    // placeholder there. For 7E 00 07 02 01 00 00 and a placeholder the XOR is 7A; storing 7A
    // brings the XOR of all eight bytes to 0.
    for (size_t i = 0; i + 1 < body.size(); ++i)
        sum ^= body[i];
    body.back() = sum;
    return body;
}

/** The body (no F0, no F7) of the data packet that carries `file` as packet
    `number`. */
Bytes packetBody (juce::uint8 number, const Bytes& file)
{
    // The position is left at its initial value, so the packet starts at the beginning of the
    // file. Only one packet is built, which limits `file` to 112 bytes if all of it is to be
    // carried.
    Midi::UpgradeManager::UpgradeRecord record;
    record.data = file.data();
    record.end = (juce::int32) file.size();
    record.packetNumber = number;

    juce::uint8 out[Midi::FileDump::maxPacketSize];
    const auto size = Midi::UpgradeManager::buildNextPacket (record, out);
    // Drops F0 at the front and F7 at the back. The file must not be empty: buildNextPacket would
    // then return 0 and this range would end before it begins.
    return Bytes (out + 1, out + size - 1);
}

/** A header body from the instrument (sender 01) of type "TEXT". */
Bytes headerBody (const char* name, Bytes lengthGroups = { 0x30, 0x00, 0x00, 0x00 })
{
    // Offsets that the tests rely on: the sender is at 4, the type at 5 to 8, the length groups at
    // 9 to 12 and the name from 13. The default groups give a length of 48.
    Bytes body { 0x7E, 0x00, 0x07, 0x01, 0x01, 'T', 'E', 'X', 'T' };
    append (body, lengthGroups);
    // The name stops at its first zero byte, so a name that contains one has to be appended by the
    // caller.
    for (const char* c = name; *c != 0; ++c)
        body.push_back ((juce::uint8) *c);
    return body;
}

Bytes dataOf (const Receiver& receiver)
{
    return Bytes (receiver.data, receiver.data + receiver.dataCount);
}

juce::String nameOf (const Receiver& receiver)
{
    return juce::String ((const char*) receiver.name, receiver.nameLength);
}

Bytes patternFile (size_t size)
{
    Bytes file (size);
    // 151 is odd, so 256 successive bytes are all different. The file starts 17, 168, 63, 214.
    for (size_t i = 0; i < size; ++i)
        file[i] = (juce::uint8) (i * 151 + 17); // every top-bit pattern turns up
    return file;
}

juce::String hexOf (const Bytes& bytes)
{
    // Twelve bytes are enough to tell the cases apart in a failure message without printing bodies
    // of several hundred bytes.
    return juce::String::toHexString (bytes.data(), juce::jmin (12, (int) bytes.size()));
}
} // namespace

//==============================================================================
TEST (FileDumpMessages, RequestsCarryTypeAndNameToDevice01FromRequester00)
{
    struct Case
    {
        const char* type;
        const char* name;
        Bytes expected;
    };

    const Case cases[] = {
        { "TEXT", "INFO", { 0xF0, 0x7E, 0x01, 0x07, 0x03, 0x00, 0x54, 0x45, 0x58, 0x54, 0x49, 0x4E, 0x46, 0x4F, 0xF7 } },
        { "BIN ", "READY", { 0xF0, 0x7E, 0x01, 0x07, 0x03, 0x00, 0x42, 0x49, 0x4E, 0x20, 0x52, 0x45, 0x41, 0x44, 0x59, 0xF7 } },
        { "BIN ", "BOOT", { 0xF0, 0x7E, 0x01, 0x07, 0x03, 0x00, 0x42, 0x49, 0x4E, 0x20, 0x42, 0x4F, 0x4F, 0x54, 0xF7 } },
        { "BIN ", "RUN", { 0xF0, 0x7E, 0x01, 0x07, 0x03, 0x00, 0x42, 0x49, 0x4E, 0x20, 0x52, 0x55, 0x4E, 0xF7 } },
    };

    for (const auto& c : cases)
        EXPECT_THAT (bytesOf (Midi::FileDump::createRequest (c.type, c.name)), ElementsAreArray (c.expected)) << c.name;
}

// The length is the sum of group n times 128 to the power n. For 129496 the groups are 58 73 07
// 00: 88 + 115 * 128 + 7 * 16384 = 129496.
TEST (FileDumpMessages, FileHeadersCarryTheLengthInFourSevenBitGroupsLeastFirst)
{
    EXPECT_THAT (bytesOf (Midi::FileDump::createFileHeader ("TEXT", 48, "INFO")),
                 ElementsAreArray (Bytes { 0xF0, 0x7E, 0x01, 0x07, 0x01, 0x00,
                                           0x54, 0x45, 0x58, 0x54,       // TEXT
                                           0x30, 0x00, 0x00, 0x00,       // 48
                                           0x49, 0x4E, 0x46, 0x4F,       // INFO
                                           0xF7 }));

    EXPECT_THAT (bytesOf (Midi::FileDump::createFileHeader ("BIN ", 129496, "IMAGE")),
                 ElementsAreArray (Bytes { 0xF0, 0x7E, 0x01, 0x07, 0x01, 0x00,
                                           0x42, 0x49, 0x4E, 0x20,       // "BIN "
                                           0x58, 0x73, 0x07, 0x00,       // 129496
                                           0x49, 0x4D, 0x41, 0x47, 0x45, // IMAGE
                                           0xF7 }));
}

//==============================================================================
TEST (PacketEncoder, PacksEachGroupOfSevenBehindTheirTopBitsWithAnXorChecksum)
{
    // The first file byte of a group puts its top bit in bit 6 of the group byte, the next one in
    // bit 5, and so on. 80 01 FF has top bits 1, 0, 1, which gives 50, followed by 00 01 7F. The
    // count byte is one less than the number of encoded bytes, so these four are announced as 03.
    // The checksum is the XOR of everything between F0 and itself, here 57.
    struct Case
    {
        juce::uint8 number;
        Bytes file;
        Bytes expected;
    };

    const Case cases[] = {
        { 0x00, { 0x80, 0x01, 0xFF },
          { 0xF0, 0x7E, 0x01, 0x07, 0x02, 0x00, 0x03,
            0x50, 0x00, 0x01, 0x7F, // group byte, data
            0x57, 0xF7 } },
        { 0x7F, { 0xFF, 0x00, 0x80, 0x7F, 0x01, 0xFE, 0xC0, 0x81 },
          { 0xF0, 0x7E, 0x01, 0x07, 0x02, 0x7F, 0x09,
            0x53, 0x7F, 0x00, 0x00, 0x7F, 0x01, 0x7E, 0x40, // group byte, seven data
            0x40, 0x01,                                     // group byte, one data
            0x21, 0xF7 } },
    };

    for (const auto& c : cases)
    {
        // The buffer starts at the largest packet size because the encoder writes through a bare
        // pointer; resizing to the returned size then leaves just the message to compare.
        Bytes message (Midi::FileDump::maxPacketSize);
        Midi::UpgradeManager::UpgradeRecord record;
        record.data = c.file.data();
        record.end = (juce::int32) c.file.size();
        record.packetNumber = c.number;

        message.resize (Midi::UpgradeManager::buildNextPacket (record, message.data()));

        EXPECT_THAT (message, ElementsAreArray (c.expected));
        EXPECT_EQ (record.position, (juce::int32) c.file.size());
        // Packet numbers have seven bits, so the packet after 7F is 00, which the second case
        // reaches.
        EXPECT_EQ (record.packetNumber, (juce::uint8) ((c.number + 1) & 0x7F));
    }
}

// A return value of 0 is the end signal that the sending loop in the next test waits for. The
// zeroed buffer shows that the encoder did not start a message before it found nothing left to
// send.
TEST (PacketEncoder, FinishedFileYieldsNoPacketAndAdvancesNothing)
{
    const Bytes file = patternFile (5);
    Midi::UpgradeManager::UpgradeRecord record;
    record.data = file.data();
    record.end = 5;
    record.position = 5;
    record.packetNumber = 9;

    juce::uint8 out[Midi::FileDump::maxPacketSize] = {};

    EXPECT_EQ (Midi::UpgradeManager::buildNextPacket (record, out), 0);
    EXPECT_EQ (record.position, 5);
    EXPECT_EQ (record.packetNumber, 9);
    EXPECT_EQ (out[0], 0);
}

/** Every file goes through the encoder packet by packet and back through the
    receiver as whole MIDI messages, as it would over a cable. */
TEST (PacketEncoder, FilesSurviveTheRoundTripThroughTheReceiver)
{
    struct Case
    {
        size_t fileSize;
        std::vector<int> firstSizes; // sizes of the first packets, where they matter
    };

    // A packet is nine bytes longer than its encoded data, and each started group of seven adds a
    // group byte: 1 file byte makes 2 + 9 = 11, 8 make 10 + 9 = 19 and 112 make 128 + 9 = 137.
    // With 113 bytes a second packet is needed. The last case sends 129 packets, so the number
    // passes 7F and the final packet is 00 again.
    const Case cases[] = {
        { 0, {} },
        { 1, { 11 } },
        { 7, { 17 } },
        { 8, { 19 } },
        { 112, { 137 } },
        { 113, { 137, 11 } },
        { 129 * 112, { 137, 137 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileSize);
        const Bytes file = patternFile (c.fileSize);

        Midi::UpgradeManager::UpgradeRecord record;
        record.data = file.data();
        record.end = (juce::int32) file.size();

        Receiver receiver;
        Bytes received;
        std::vector<int> sizes;
        juce::uint8 out[Midi::FileDump::maxPacketSize];

        // The declared size is also the condition, so the loop ends at the 0 of a finished file.
        // An empty file never enters it, and the receiver then still expects packet 00.
        while (const auto size = Midi::UpgradeManager::buildNextPacket (record, out))
        {
            ASSERT_LE (size, Midi::FileDump::maxPacketSize);
            EXPECT_EQ (out[5], (juce::uint8) (sizes.size() % 128)) << "packet " << sizes.size();
            sizes.push_back (size);

            const juce::MidiMessage message (out, size);
            const Midi::MessageBody body (message);
            ASSERT_TRUE (receiver.parse (body.bytes, body.size));
            ASSERT_EQ (receiver.state, Receiver::DataPacket);
            // The receiver holds the data of one packet at a time, so it has to be collected
            // before the next parse replaces it.
            append (received, dataOf (receiver));
        }

        EXPECT_THAT (received, ElementsAreArray (file));
        // Adding 111 rounds the division up: 112 bytes give 223 / 112 = 1 packet, 113 give 224 /
        // 112 = 2, and 0 bytes give none.
        EXPECT_EQ (sizes.size(), (c.fileSize + 111) / 112);
        EXPECT_EQ (record.position, record.end);
        EXPECT_EQ (receiver.expectedPacket, (juce::uint8) (sizes.size() % 128));

        for (size_t i = 0; i < c.firstSizes.size(); ++i)
            EXPECT_EQ (sizes[i], c.firstSizes[i]) << "packet " << i;
    }
}

//==============================================================================
TEST (MessageBody, IsTheSysExWithoutItsFirstAndLastByteAndEmptyOtherwise)
{
    const juce::uint8 sysEx[] = { 0xF0, 0x7E, 0x00, 0x7F, 0x00, 0xF7 };
    const juce::MidiMessage message (sysEx, (int) sizeof (sysEx));
    const Midi::MessageBody body (message);

    ASSERT_EQ (body.size, 4);
    EXPECT_THAT (Bytes (body.bytes, body.bytes + body.size), ElementsAreArray ({ 0x7E, 0x00, 0x7F, 0x00 }));

    const juce::uint8 loneStart[] = { 0xF0 };
    const juce::uint8 emptySysEx[] = { 0xF0, 0xF7 };
    // Three ways to have no body: a message that is no SysEx, a SysEx with nothing between its
    // ends, and a single F0, where taking two off the length would give -1.
    const juce::MidiMessage emptyMessages[] = {
        juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100),
        juce::MidiMessage (emptySysEx, 2),
        juce::MidiMessage (loneStart, 1),
    };

    for (const auto& m : emptyMessages)
    {
        const Midi::MessageBody empty (m);
        EXPECT_EQ (empty.size, 0) << m.getDescription();

        Receiver receiver;
        EXPECT_FALSE (receiver.parse (empty.bytes, empty.size));
    }
}

//==============================================================================
/** A receiver that has taken a header and then packet 00, so that every
    field holds something a wrongly accepted message would overwrite. */
class ReceiverMidFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The header sets expectedPacket to 0 and packet 00 moves it to 1, so the order of these
        // steps matters. Tests with a table of cases may call SetUp again to get the same start
        // for each one.
        receiver.reset();
        ASSERT_TRUE (parseExact (receiver, headerBody ("INFO")));
        ASSERT_TRUE (parseExact (receiver, packetBody (0, firstPacket)));
        ASSERT_EQ (receiver.state, Receiver::DataPacket);
        // Accepting the header and the packet has signalled the event, and the receiver's own
        // reset does not clear it. Without this line signalled() would report the preparation and
        // not the message under test.
        receiver.event.reset();
    }

    void expectFirstPacketKept()
    {
        // The state is left out on purpose, since refused packets and handshakes may change it
        // while everything checked here has to stay.
        EXPECT_EQ (receiver.expectedPacket, 1);
        EXPECT_THAT (dataOf (receiver), ElementsAreArray (firstPacket));
        EXPECT_EQ (nameOf (receiver), "INFO");
        EXPECT_EQ (receiver.fileLength, 48);
    }

    // A timeout of 0 only polls, so a missing signal makes the test fail at once instead of
    // blocking it.
    bool signalled() { return receiver.event.wait (0); }

    // Nine bytes fill one group of seven and start a second, and two of them have the top bit set,
    // so both group bytes and their unpacking take part.
    const Bytes firstPacket { 0x3D, 0x6F, 0x73, 0x80, 0xFF, 0x01, 0x02, 0x03, 0x04 };
    Receiver receiver;
};

// The third body byte selects the handshake. WAIT and CANCEL are recognised and signalled like the
// others although the state stays as it was, so a waiting thread wakes but finds the old state.
// The 05 carried by the ACK does not touch expectedPacket.
TEST_F (ReceiverMidFile, HandshakesToDevice00AreRecognisedAndOnlyAckNakEofChangeTheState)
{
    struct Case
    {
        Bytes body;
        bool recognised;
        int state;
    };

    const Case cases[] = {
        { { 0x7E, 0x00, 0x7F, 0x05 }, true, Receiver::Ack },
        { { 0x7E, 0x00, 0x7E, 0x00 }, true, Receiver::Nak },
        { { 0x7E, 0x00, 0x7B, 0x00 }, true, Receiver::EndOfFile },
        { { 0x7E, 0x00, 0x7C, 0x00 }, true, Receiver::DataPacket },  // WAIT
        { { 0x7E, 0x00, 0x7D, 0x00 }, true, Receiver::DataPacket },  // CANCEL
        { { 0x7E, 0x01, 0x7F, 0x00 }, false, Receiver::DataPacket }, // ACK to device 01
        { { 0x7F, 0x00, 0x7F, 0x00 }, false, Receiver::DataPacket }, // not non-real-time
    };

    for (const auto& c : cases)
    {
        // Puts the state back to DataPacket and clears the signal. Otherwise the WAIT case would
        // find the EndOfFile left by the case before it.
        SetUp();
        SCOPED_TRACE (hexOf (c.body));

        EXPECT_EQ (parseExact (receiver, c.body), c.recognised);
        EXPECT_EQ (receiver.state, c.state);
        EXPECT_EQ (signalled(), c.recognised);
        expectFirstPacketKept();
    }
}

TEST_F (ReceiverMidFile, HeaderFromTheInstrumentStoresTypeLengthAndNameAndRestartsTheSequence)
{
    Bytes body { 0x7E, 0x00, 0x07, 0x01, 0x01, 'B', 'I', 'N', ' ', 0x58, 0x73, 0x07, 0x00, 'I', 'M', 'A', 'G', 'E' };

    ASSERT_TRUE (parseExact (receiver, body));

    EXPECT_EQ (receiver.state, Receiver::Header);
    EXPECT_TRUE (signalled());
    EXPECT_THAT (Bytes (receiver.type, receiver.type + 4), ElementsAreArray ({ 'B', 'I', 'N', ' ' }));
    EXPECT_EQ (receiver.fileLength, 129496);
    EXPECT_EQ (nameOf (receiver), "IMAGE");
    // It was 1 after SetUp. A new header announces a new file, whose packets are numbered from 00
    // again.
    EXPECT_EQ (receiver.expectedPacket, 0);
}

TEST_F (ReceiverMidFile, HeaderFromAnotherSenderIsNoFileDumpMessage)
{
    Bytes body = headerBody ("IMAGE");
    // Byte 4 is the sender, and headerBody has put the instrument's 01 there. The name differs
    // from the stored INFO, so a header taken by mistake would show.
    body[4] = 0x02;

    EXPECT_FALSE (parseExact (receiver, body));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);
    EXPECT_FALSE (signalled());
    expectFirstPacketKept();
}

// A name byte counts as printable from 20 to 7E. The first byte outside that range ends the name
// and is not skipped, so I N 7F F O gives "IN" and not "INFO".
TEST (FileDumpReceiver, HeaderNameKeepsAtMostEightPrintableBytesAndEndsWithTheBody)
{
    struct Case
    {
        Bytes name;
        const char* kept;
    };

    const Case cases[] = {
        { { 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J' }, "ABCDEFGH" },
        { { 'I', 'N', 0x7F, 'F', 'O' }, "IN" },
        { { 'I', 'N', 0x00, 'F', 'O' }, "IN" },
        { { 'I', 'N', 0x1F, 'F', 'O' }, "IN" },
        { { 'I', 'N', 0xC3, 0xA9 }, "IN" },
        { { ' ', '~' }, " ~" },
        { { 'A', 'B', 'C' }, "ABC" }, // the body ends the name
        { {}, "" },
    };

    for (const auto& c : cases)
    {
        // The name is appended separately because headerBody reads a C string and would stop at
        // the zero byte that one of the cases contains.
        Bytes body = headerBody ("");
        append (body, c.name);

        Receiver receiver;
        ASSERT_TRUE (parseExact (receiver, body));
        EXPECT_EQ (nameOf (receiver), c.kept);
    }
}

// A header needs nine bytes, up to the end of the type; whatever follows may be missing. With 11
// bytes the groups 11 and 22 are present, which gives 17 + 34 * 128 = 4369.
TEST (FileDumpReceiver, HeaderCutShortInsideItsLengthReadsTheMissingGroupsAsZero)
{
    const Bytes full = headerBody ("", { 0x11, 0x22, 0x33, 0x44 });

    struct Case
    {
        long size;
        int fileLength;
    };

    const Case cases[] = {
        { 9, 0 },
        { 10, 0x11 },
        { 11, 0x11 + (0x22 << 7) },
        { 12, 0x11 + (0x22 << 7) + (0x33 << 14) },
        { 13, 0x11 + (0x22 << 7) + (0x33 << 14) + (0x44 << 21) },
    };

    for (const auto& c : cases)
    {
        Receiver receiver;
        // With -1 as the start value, the nine-byte case proves that parse writes the 0 and does
        // not just leave the field alone.
        receiver.fileLength = -1;

        ASSERT_TRUE (parseExact (receiver, Bytes (full.begin(), full.begin() + c.size))) << c.size;
        EXPECT_EQ (receiver.state, Receiver::Header);
        EXPECT_EQ (receiver.fileLength, c.fileLength) << c.size;
        EXPECT_EQ (receiver.nameLength, 0);
    }
}

// Packet 02 arrives while 01 is expected. Because the refusal leaves expectedPacket at 1, the
// sender can still deliver the right packet, and no new header is needed.
TEST_F (ReceiverMidFile, PacketOutOfSequenceIsRefusedAndTheExpectedOneStillAccepted)
{
    EXPECT_TRUE (parseExact (receiver, packetBody (2, { 0x55 })));
    EXPECT_EQ (receiver.state, Receiver::ErrorSequence);
    EXPECT_TRUE (signalled());
    expectFirstPacketKept();

    ASSERT_TRUE (parseExact (receiver, packetBody (1, { 0x55, 0xAA })));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);
    EXPECT_THAT (dataOf (receiver), ElementsAreArray ({ 0x55, 0xAA }));
    EXPECT_EQ (receiver.expectedPacket, 2);
}

TEST_F (ReceiverMidFile, PacketWithAnAlteredByteIsCorruptAndChangesNoData)
{
    Bytes body = packetBody (1, { 0x10, 0x20, 0x30 });
    // Byte 7 is the first data byte, after four bytes of prefix, the number, the count and the
    // group byte. It changes from 10 to 11, which is still a valid seven-bit value, so only the
    // checksum can reveal it.
    body[7] ^= 0x01;

    EXPECT_TRUE (parseExact (receiver, body));
    EXPECT_EQ (receiver.state, Receiver::ErrorChecksum);
    EXPECT_TRUE (signalled());
    expectFirstPacketKept();
}

// Number and checksum are both wrong here, and the sequence error is the one reported.
TEST_F (ReceiverMidFile, SequenceIsTestedBeforeTheChecksum)
{
    Bytes body = packetBody (5, { 0x10 });
    body.back() ^= 0x01;

    EXPECT_TRUE (parseExact (receiver, body));
    EXPECT_EQ (receiver.state, Receiver::ErrorSequence);
}

// A count of 00 announces one encoded byte, the group byte alone. A body of eight bytes is too
// short to be a packet at all, so parse returns false and signals nothing, unlike a corrupt
// packet, which returns true with an error state.
TEST_F (ReceiverMidFile, CountZeroNeedsABytePastTheGroupByteAndThenCarriesNothing)
{
    // 7E dev 07 02 pp count, group byte, checksum: one byte short of a packet.
    EXPECT_FALSE (parseExact (receiver, withChecksum ({ 0x7E, 0x00, 0x07, 0x02, 0x01, 0x00, 0x00, 0x00 })));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);
    EXPECT_FALSE (signalled());
    expectFirstPacketKept();

    // The ninth byte makes the packet long enough. The 11 lies outside the announced count and is
    // not stored, yet the packet counts as accepted and the sequence moves on to 02.
    EXPECT_TRUE (parseExact (receiver, withChecksum ({ 0x7E, 0x00, 0x07, 0x02, 0x01, 0x00, 0x40, 0x11, 0x00 })));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);
    EXPECT_EQ (receiver.dataCount, 0);
    EXPECT_EQ (receiver.expectedPacket, 2);
    EXPECT_TRUE (signalled());
}

TEST_F (ReceiverMidFile, BytesBetweenTheLastEncodedByteAndTheChecksumAreIgnored)
{
    Bytes body = packetBody (1, { 0x81, 0x02 });
    // Inserted before the old checksum, so the count still says 02, meaning three encoded bytes.
    // The 600 equal bytes cancel in pairs under XOR, and the new checksum comes out the same as
    // the old one.
    body.insert (body.end() - 1, 600, 0x7F);

    ASSERT_TRUE (parseExact (receiver, withChecksum (body)));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);
    EXPECT_THAT (dataOf (receiver), ElementsAreArray ({ 0x81, 0x02 }));
}

TEST (FileDumpReceiver, AcceptsPacket00WithoutAHeaderAfterConstructionAndAfterReset)
{
    Receiver receiver;
    ASSERT_TRUE (parseExact (receiver, packetBody (0, { 0x01 })));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);

    ASSERT_TRUE (parseExact (receiver, headerBody ("INFO")));
    ASSERT_TRUE (parseExact (receiver, packetBody (0, { 0x02 })));
    // After this the receiver expects packet 00 again, although it had already taken a packet 00
    // of the earlier file.
    receiver.reset();
    EXPECT_EQ (receiver.state, Receiver::None);
    EXPECT_EQ (receiver.nameLength, 0);
    EXPECT_EQ (receiver.fileLength, 0);
    EXPECT_EQ (receiver.dataCount, 0);
    EXPECT_EQ (receiver.expectedPacket, 0);
    EXPECT_TRUE (receiver.event.wait (0)) << "reset leaves the event alone";

    ASSERT_TRUE (parseExact (receiver, packetBody (0, { 0x03 })));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);
    EXPECT_THAT (dataOf (receiver), ElementsAreArray ({ 0x03 }));
}

// The fixture is not set up again between cases: each must leave the receiver as it was, so a
// change made by one would also show in those after it. The cases cover a wrong first byte, a
// wrong third byte, an unhandled message kind and bodies that are too short.
TEST_F (ReceiverMidFile, BodiesThatAreNoFileDumpMessageChangeNothingAndSignalNothing)
{
    const Bytes cases[] = {
        {},
        { 0x7E },
        { 0x7E, 0x00, 0x7F },
        { 0x00, 0x5E, 0x33, 0x40, 0x10, 0x00, 0x10, 0x00, 0x20 }, // maker command
        { 0x7E, 0x00, 0x07, 0x02, 0x01 },                         // 5 to 8 bytes
        { 0x7E, 0x00, 0x07, 0x02, 0x01, 0x00 },
        { 0x7E, 0x00, 0x07, 0x02, 0x01, 0x00, 0x00 },
        { 0x7E, 0x00, 0x07, 0x01, 0x01, 'T', 'E', 'X' },
        { 0x7E, 0x00, 0x06, 0x02, 0x01, 0x00, 0x40, 0x11, 0x00 }, // not File Dump
        { 0x7E, 0x00, 0x07, 0x03, 0x01, 'T', 'E', 'X', 'T' },     // a request
    };

    for (const auto& body : cases)
    {
        SCOPED_TRACE (hexOf (body));
        EXPECT_FALSE (parseExact (receiver, body));
        EXPECT_EQ (receiver.state, Receiver::DataPacket);
        EXPECT_FALSE (signalled());
        expectFirstPacketKept();
    }

    // A null pointer is refused even when the size claims twelve bytes.
    EXPECT_FALSE (receiver.parse (nullptr, 12));
}

/** The count byte is the instrument's word for how many encoded bytes follow;
    it is never trusted beyond the body or beyond room for 112 file bytes. */
TEST_F (ReceiverMidFile, CountThatOverrunsTheBodyOrTheDataIsACorruptPacket)
{
    const Bytes oneFileByte = packetBody (1, { 0x42 }); // count 01: two encoded bytes

    // The checksum is made to fit the altered count, so the XOR is 0 and ErrorChecksum can only
    // come from the count.
    auto withCount = [] (Bytes body, juce::uint8 count)
    {
        body[5] = count;
        return withChecksum (body);
    };

    auto longBody = [] (juce::uint8 count, size_t encoded)
    {
        Bytes body { 0x7E, 0x00, 0x07, 0x02, 0x01, count };
        body.insert (body.end(), encoded, 0x7F);
        body.push_back (0);
        return withChecksum (body);
    };

    // The count plus one must be at most 128, which is 16 groups of a group byte and seven data
    // bytes, and must also fit between the count and the checksum. FF has to be widened before one
    // is added: 255 + 1 is 256, but kept in a byte it would wrap to 0.
    const Bytes cases[] = {
        withCount (oneFileByte, 0x02), // one encoded byte more than present
        withCount (oneFileByte, 0x7F),
        withCount (oneFileByte, 0xFF),
        longBody (0x7F, 127),          // 128 claimed, 127 present
        longBody (0x80, 300),          // 129 claimed, all present
        longBody (0xFF, 300),          // 256 claimed, or none if taken as a byte
        longBody (0x80, 2),
    };

    for (const auto& body : cases)
    {
        SCOPED_TRACE (hexOf (body));
        receiver.event.reset();

        EXPECT_TRUE (parseExact (receiver, body));
        EXPECT_EQ (receiver.state, Receiver::ErrorChecksum);
        EXPECT_TRUE (signalled());
        expectFirstPacketKept();
    }
}

// The largest packet allowed: 16 groups of 8 encoded bytes are 128, announced as 7F, and unpack to
// 16 * 7 = 112 file bytes. The last group holds 0F, which its top bit turns into 8F at index 111.
TEST_F (ReceiverMidFile, CountOf7FWithAll128EncodedBytesFillsTheData)
{
    Bytes body { 0x7E, 0x00, 0x07, 0x02, 0x01, 0x7F };
    for (int group = 0; group < 16; ++group)
    {
        body.push_back (0x7F); // every top bit set
        body.insert (body.end(), 7, (juce::uint8) group);
    }
    // A placeholder for the checksum; without it withChecksum would overwrite the last data byte.
    body.push_back (0);

    ASSERT_TRUE (parseExact (receiver, withChecksum (body)));
    EXPECT_EQ (receiver.state, Receiver::DataPacket);
    ASSERT_EQ (receiver.dataCount, Midi::FileDump::maxPacketData);
    EXPECT_EQ (receiver.data[0], 0x80);
    EXPECT_EQ (receiver.data[111], 0x8F);
}

TEST_F (ReceiverMidFile, EncodedBytesKeepOnlyTheirLowSevenBits)
{
    // Group byte 00, then data bytes with bit 7 set, as no sender should.
    ASSERT_TRUE (parseExact (receiver, withChecksum ({ 0x7E, 0x00, 0x07, 0x02, 0x01, 0x02, 0x00, 0xFF, 0x81, 0x00 })));
    // The top bit comes from the group byte alone, which is 00 here, so FF is stored as 7F and 81
    // as 01.
    EXPECT_THAT (dataOf (receiver), ElementsAreArray ({ 0x7F, 0x01 }));
}
