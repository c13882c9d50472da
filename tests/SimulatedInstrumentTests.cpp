/*
 * Plays the program's end of a MIDI cable against a simulated instrument and checks what comes
 * back, byte for byte where it matters. A test sends requests, files or maker commands through
 * ProgramSide onto the virtual bus, the instrument answers on the same bus, and the bus's delivery
 * thread appends each answer to a locked list. Tests wait for the instrument to settle, or poll
 * for a condition, before they copy that list and decode it into handshakes or a file. Settings
 * and fault switches on the instrument decide which replies are due. A reboot replaces the ports,
 * so a test has to connect again before it goes on talking.
 */
#include "support/InstrumentFileDump.h"
#include "support/SimulatedInstrument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
namespace Dump = InstrumentDump;
using Bytes = Dump::Bytes;

namespace
{
    // Gives the identifier of the first device with that name, or an empty string when none has
    // it. Callers read the empty string as "not listed".
    juce::String identifierNamed (const juce::Array<juce::MidiDeviceInfo>& devices, const juce::String& name)
    {
        for (auto& device : devices)
            if (device.name == name)
                return device.identifier;
        return {};
    }

    /** The program's end of the cable, with nothing of the program in it. */
    class ProgramSide : private Midi::PortSystem::InputCallback
    {
    public:
        explicit ProgramSide (VirtualMidiPorts& portBus) : bus (portBus) {}

        /** Opens the input and output of that name; false when either is not listed. */
        bool connect (const juce::String& name)
        {
            // The old ports close before the list is emptied; the other way round, a message from
            // the old input could still land in the fresh list.
            disconnect();
            clear();
            // Looked up by name on each call, because the instrument's ports come back under new
            // identifiers after a reboot.
            inputId = identifierNamed (bus.getAvailableInputs(), name);
            outputId = identifierNamed (bus.getAvailableOutputs(), name);
            // A failed connect leaves both ports closed, so send() must not follow it.
            if (inputId.isEmpty() || outputId.isEmpty())
                return false;
            input = bus.openInput (inputId, this);
            output = bus.openOutput (outputId);
            input->start();
            return true;
        }

        void disconnect()
        {
            input.reset();
            output.reset();
        }

        // Needs a connect() that succeeded: output is null before that and after disconnect().
        void send (const Bytes& message) { output->sendMessageNow (Dump::toMessage (message)); }

        std::vector<Bytes> received() const
        {
            // Returns a copy taken under the lock, so the caller can walk it while the delivery
            // thread goes on appending.
            const std::lock_guard<std::mutex> guard (lock);
            return messages;
        }

        /** The File Dump handshakes received, as (code, number); other messages skipped. */
        std::vector<std::pair<int, int>> handshakes (juce::uint8 device = 0x00) const
        {
            // Replies from another device number are left out. An ACK of packet 2 from device 0
            // comes out as (0x7F, 2); the corrupted replies carry device 1 and show up only when
            // the caller asks for that number.
            std::vector<std::pair<int, int>> result;
            for (auto& message : received())
                if (auto body = Dump::sysexBody (message))
                    if (auto handshake = Dump::parseHandshake (*body); handshake && handshake->device == device)
                        result.emplace_back (handshake->code, handshake->number);
            return result;
        }

        void clear()
        {
            const std::lock_guard<std::mutex> guard (lock);
            messages.clear();
        }

        // These keep their values after disconnect(), so a test can compare the identifiers from
        // before and after a reboot.
        juce::String inputId, outputId;

    private:
        // Runs on the bus's delivery thread and does no more than store the raw bytes; decoding is
        // left to the test thread.
        void handleIncomingMidiMessage (Midi::PortSystem::Input*, const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            messages.push_back (Dump::bytesOf (message));
        }

        VirtualMidiPorts& bus;
        std::unique_ptr<Midi::PortSystem::Input> input;
        std::unique_ptr<Midi::PortSystem::Output> output;

        // Guarded by lock: the bus's delivery thread writes, the test thread reads.
        mutable std::mutex lock;
        std::vector<Bytes> messages;
    };

    Bytes request (const juce::String& type, const juce::String& name)
    {
        // Addressed to device 1 from sender 0, with 0x03 marking a file request. The type must
        // fill four characters, hence "BIN " with its space: "BIN " and "RUN" add 42 49 4E 20 52
        // 55 4E before the closing F7.
        Bytes message { 0xF0, 0x7E, 0x01, 0x07, 0x03, 0x00 };
        for (auto c : (type + name))
            message.push_back ((juce::uint8) c);
        message.push_back (0xF7);
        return message;
    }

    Bytes asBytes (const juce::String& text)
    {
        // The text goes out as UTF-8, so for the ASCII used here one character is one byte.
        auto s = text.toStdString();
        return Bytes (s.begin(), s.end());
    }

    /** Sends a file as the program does: header, then packets of up to 112 bytes. */
    void sendFile (ProgramSide& program, const juce::String& type, const juce::String& name, const Bytes& bytes)
    {
        // The header declares the whole length before any data. Nothing here waits for a
        // handshake, so callers settle afterwards. 301 bytes go out as packets 0, 1 and 2 with
        // 112, 112 and 77 bytes; an empty file would be a header alone.
        program.send (Dump::fileHeader (0x01, 0x00, type, (int) bytes.size(), name));
        for (size_t offset = 0, number = 0; offset < bytes.size(); offset += Dump::maxPacketBytes, ++number)
            program.send (Dump::dataPacket (0x01, (int) number, bytes.data() + offset,
                                            (int) std::min<size_t> (Dump::maxPacketBytes, bytes.size() - offset)));
    }

    /** What an INFO reply decodes to, read with the instrument's own codec. */
    struct DecodedFile
    {
        // Stays empty when no header was among the messages, which tells a missing header from one
        // with wrong fields.
        std::optional<Dump::Header> header;
        std::vector<int> packetNumbers;
        int malformedPackets = 0;
        juce::String text;
    };

    DecodedFile decodeFile (const std::vector<Bytes>& messages)
    {
        // Text from all packets is joined in order of arrival and a later header replaces an
        // earlier one, so the list should hold one reply only; tests clear it or reconnect between
        // requests.
        DecodedFile file;
        for (auto& message : messages)
        {
            auto body = Dump::sysexBody (message);
            // The size is checked first because the command byte is read at index 3. Notes and
            // maker commands mixed into the reply drop out here.
            if (! body || body->size() < 4 || (*body)[0] != 0x7E)
                continue;
            if (auto header = Dump::parseHeader (*body))
                file.header = header;
            else if ((*body)[3] == Dump::packetId)
            {
                // A message marked as a data packet that does not parse is counted, not skipped,
                // so a test can tell a damaged packet from an absent one.
                if (auto packet = Dump::parsePacket (*body))
                {
                    file.packetNumbers.push_back (packet->number);
                    file.text += juce::String::createStringFromData (packet->data.data(), (int) packet->data.size());
                }
                else
                    ++file.malformedPackets;
            }
        }
        return file;
    }

    // What the default settings give. The bootloader's text differs only in lacking the m line,
    // and both end with an empty line.
    const juce::String firmwareInfo = "=osprin\n/1\n#OSP00042\nb0.14 (01 Jan 2025)\nm2.01 (01 Jan 2025)\n\n";
    const juce::String bootloaderInfo = "=osprin\n/1\n#OSP00042\nb0.14 (01 Jan 2025)\n\n";
    const Bytes infoRequest = request ("TEXT", "INFO");

    struct SimulatedInstrumentTest : ::testing::Test
    {
        SimulatedInstrumentTest() : SimulatedInstrumentTest (InstrumentSettings {}) {}
        explicit SimulatedInstrumentTest (InstrumentSettings settings) : synth (bus, settings), program (bus) {}

        void SetUp() override
        {
            // The order matters: the ports can be found only once the instrument is plugged in,
            // and their name depends on the mode it starts in.
            synth.plugIn();
            ASSERT_TRUE (program.connect (synth.isInBootloader() ? "Orvel Bootloader" : "Orvel Osprin"));
        }

        void sendAndSettle (const Bytes& message)
        {
            // A failed assertion here returns from this helper only; the test itself runs on,
            // already marked as failed.
            program.send (message);
            ASSERT_TRUE (synth.waitIdle());
        }

        // Declared first so that it is built first and destroyed last, since the instrument and
        // the program's side both work on this bus.
        VirtualMidiPorts bus;
        SimulatedInstrument synth;
        ProgramSide program;
    };

    InstrumentSettings inBootloader()
    {
        // The settings have to be complete before the fixture's constructor runs, so they are made
        // in a function that BootloaderTest can call in its initialiser.
        InstrumentSettings settings;
        settings.startInBootloader = true;
        return settings;
    }

    struct BootloaderTest : SimulatedInstrumentTest
    {
        BootloaderTest() : SimulatedInstrumentTest (inBootloader()) {}
    };
} // namespace

//==============================================================================
TEST (InstrumentFileDump, EncodesPacketsAndHeadersToTheStandardBytes)
{
    // The top bits of up to seven bytes travel in a byte ahead of them, first byte in bit 6: 80
    // and FF set bits 6 and 4, giving 0x50, and the data follows as 00 01 7F. The 0x03 before it
    // is the four encoded bytes less one. 0x57 is the XOR of everything from 7E up to the
    // checksum.
    const juce::uint8 bytes[] { 0x80, 0x01, 0xFF };
    EXPECT_THAT (Dump::dataPacket (0x01, 0, bytes, 3),
                 ElementsAreArray<juce::uint8> ({ 0xF0, 0x7E, 0x01, 0x07, 0x02, 0x00, 0x03, 0x50, 0x00, 0x01, 0x7F, 0x57, 0xF7 }));
    // The length is sent in groups of seven bits, lowest first: 0x58 + 0x73 * 128 + 0x07 * 16384 =
    // 88 + 14720 + 114688 = 129496.
    EXPECT_THAT (Dump::fileHeader (0x01, 0x00, "BIN ", 129496, "IMAGE"),
                 ElementsAreArray<juce::uint8> ({ 0xF0, 0x7E, 0x01, 0x07, 0x01, 0x00, 0x42, 0x49, 0x4E, 0x20, 0x58,
                                                  0x73, 0x07, 0x00, 0x49, 0x4D, 0x41, 0x47, 0x45, 0xF7 }));
}

TEST (InstrumentFileDump, DecodesEveryPacketSizeBackAndRefusesDamagedOnes)
{
    Bytes file (Dump::maxPacketBytes);
    // Gives bytes with and without the top bit (128, 165, 202, 239, 20 and so on), so the packing
    // of top bits is really put to work.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = (juce::uint8) (i * 37 + 128);

    // Sizes on both sides of a group of seven, and up to the limit. 112 bytes are 16 full groups,
    // 128 bytes once encoded, and the length byte is then 127, the most that seven bits can hold.
    for (int count : { 1, 6, 7, 8, 13, 14, 111, 112 })
    {
        auto message = Dump::dataPacket (0x00, 5, file.data(), count);
        auto packet = Dump::parsePacket (*Dump::sysexBody (message));
        ASSERT_TRUE (packet.has_value()) << count;
        EXPECT_EQ (packet->number, 5);
        EXPECT_THAT (packet->data, ElementsAreArray (file.data(), (size_t) count));

        auto badChecksum = message;
        // The checksum is the last byte before F7.
        badChecksum.at (badChecksum.size() - 2) ^= 0x01;
        auto truncated = message;
        // Removes the last encoded data byte and leaves the framing and the checksum in place, so
        // the count in the packet no longer matches what follows.
        truncated.erase (truncated.end() - 3);
        EXPECT_FALSE (Dump::parsePacket (*Dump::sysexBody (badChecksum))) << count;
        EXPECT_FALSE (Dump::parsePacket (*Dump::sysexBody (truncated))) << count;
    }
}

//==============================================================================
struct InfoCase
{
    const char* what;
    // Changes the defaults for one row; it gets both the settings and the faults because a row may
    // need either.
    std::function<void (InstrumentSettings&, InstrumentFaults&)> setUp;
    const char* expectedText;   // null: the instrument's infoText()
    int packets;
};

TEST_F (SimulatedInstrumentTest, AnswersTheInfoRequestWithItsTextAsOneFileFromSender01)
{
    // The plain text has 62 characters, and 68 with CR LF, so both fit in one packet of 112. The
    // "all kinds" row lists its versions as w, k, s, m and expects m, k, s, w, so the order sent
    // does not follow the order they were set in.
    const InfoCase cases[] {
        { "plain", [] (auto&, auto&) {}, "=osprin\n/1\n#OSP00042\nb0.14 (01 Jan 2025)\nm2.01 (01 Jan 2025)\n\n", 1 },
        { "no serial", [] (auto& s, auto&) { s.serial = {}; }, "=osprin\n/1\nb0.14 (01 Jan 2025)\nm2.01 (01 Jan 2025)\n\n", 1 },
        { "CR LF", [] (auto&, auto& f) { f.crlfLineEnds = true; },
          "=osprin\r\n/1\r\n#OSP00042\r\nb0.14 (01 Jan 2025)\r\nm2.01 (01 Jan 2025)\r\n\r\n", 1 },
        { "all kinds, in order", [] (auto& s, auto&) { s.versions = { { 'w', "1.00 (w)" }, { 'k', "1.10 (k)" }, { 's', "1.20 (s)" }, { 'm', "2.00 (m)" } }; },
          "=osprin\n/1\n#OSP00042\nm2.00 (m)\nk1.10 (k)\ns1.20 (s)\nw1.00 (w)\n\n", 1 },
        { "three packets", [] (auto&, auto& f) { f.extraInfoLines = 4; }, nullptr, 3 },
        { "noise around", [] (auto&, auto& f) { f.noiseAroundReplies = true; f.extraInfoLines = 2; }, nullptr, 2 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        InstrumentSettings settings;
        // One instrument serves every row, so faults and settings go back to their defaults before
        // the row's own changes are made.
        synth.updateFaults ([] (auto& f) { f = {}; });
        synth.updateSettings ([&] (auto& s) { s = settings; c.setUp (s, synth.faults()); });
        program.clear();

        sendAndSettle (infoRequest);

        // A row without a text is compared with the instrument's own, so it tests the splitting
        // into packets and the noise, not the wording.
        const auto expected = c.expectedText != nullptr ? juce::String (c.expectedText) : synth.infoText();
        auto file = decodeFile (program.received());
        ASSERT_TRUE (file.header.has_value());
        EXPECT_EQ (file.header->device, 0x00);
        EXPECT_EQ (file.header->sender, 0x01);
        EXPECT_EQ (file.header->type, "TEXT");
        EXPECT_EQ (file.header->name, "INFO");
        EXPECT_EQ (file.header->length, expected.length());
        EXPECT_EQ (file.text, expected);
        EXPECT_EQ (synth.infoText(), expected);
        EXPECT_EQ ((int) file.packetNumbers.size(), c.packets);
        // Packets must count up from 0 with no gap and no repeat.
        for (size_t i = 0; i < file.packetNumbers.size(); ++i)
            EXPECT_EQ (file.packetNumbers[i], (int) i);
    }
}

TEST_F (SimulatedInstrumentTest, InfoFaultsBreakTheReplyTheWayTheyAreNamed)
{
    synth.faults().noiseAroundReplies = true;
    sendAndSettle (infoRequest);
    auto noisy = program.received();
    EXPECT_TRUE (std::any_of (noisy.begin(), noisy.end(), [] (auto& m) { return m[0] == 0x90; }));
    EXPECT_TRUE (std::any_of (noisy.begin(), noisy.end(), [] (auto& m) { return Dump::isMakerCommand (m); }));

    // Each part starts from cleared faults and an empty list; otherwise the earlier fault and its
    // replies would mix with the next.
    synth.faults() = {};
    synth.faults().infoPacketsOutOfSequence = true;
    program.clear();
    sendAndSettle (infoRequest);
    // The reply is a single packet, numbered 1 where 0 would be in sequence.
    EXPECT_THAT (decodeFile (program.received()).packetNumbers, ElementsAre (1));

    synth.faults() = {};
    synth.faults().infoBadChecksum = true;
    program.clear();
    sendAndSettle (infoRequest);
    EXPECT_EQ (decodeFile (program.received()).malformedPackets, 1);

    synth.faults() = {};
    synth.faults().noInfoReply = true;
    program.clear();
    sendAndSettle (infoRequest);
    // The empty list means something only because the instrument has already settled.
    EXPECT_TRUE (program.received().empty());
}

TEST_F (SimulatedInstrumentTest, ALateInfoReplyComesNoSoonerThanItsDelay)
{
    synth.faults().infoReplyDelayMs = 80;
    // The clock starts before the request is sent, so the measured time cannot come out shorter
    // than the delay. Only the lower limit is checked, as a busy machine may add any amount.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    program.send (infoRequest);
    ASSERT_TRUE (synth.waitFor ([this] { return decodeFile (program.received()).text.isNotEmpty(); }));

    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 80.0);
    EXPECT_EQ (decodeFile (program.received()).text, firmwareInfo);
}

//==============================================================================
TEST_F (SimulatedInstrumentTest, BootAndRunMoveItsPortsUnderFreshIdentifiersAndChangeItsInfo)
{
    // Copied now because the next connect() overwrites both.
    const auto firmwareIds = std::make_pair (program.inputId, program.outputId);

    sendAndSettle (request ("BIN ", "RUN"));   // ignored while its firmware runs
    // An unchanged identifier shows that the ports did not go away and come back, which the name
    // alone could not tell.
    EXPECT_EQ (identifierNamed (bus.getAvailableInputs(), "Orvel Osprin"), firmwareIds.first);

    sendAndSettle (request ("BIN ", "BOOT"));
    EXPECT_TRUE (synth.isInBootloader());
    EXPECT_TRUE (identifierNamed (bus.getAvailableInputs(), "Orvel Osprin").isEmpty());
    EXPECT_TRUE (identifierNamed (bus.getAvailableOutputs(), "Orvel Osprin").isEmpty());
    ASSERT_TRUE (program.connect ("Orvel Bootloader"));
    const auto bootloaderIds = std::make_pair (program.inputId, program.outputId);
    EXPECT_NE (bootloaderIds.first, firmwareIds.first);
    EXPECT_NE (bootloaderIds.second, firmwareIds.second);

    sendAndSettle (infoRequest);
    EXPECT_EQ (decodeFile (program.received()).text, bootloaderInfo);

    sendAndSettle (request ("BIN ", "RUN"));
    EXPECT_FALSE (synth.isInBootloader());
    EXPECT_TRUE (identifierNamed (bus.getAvailableInputs(), "Orvel Bootloader").isEmpty());
    ASSERT_TRUE (program.connect ("Orvel Osprin"));
    // Going back to the firmware does not bring its first identifiers back either.
    EXPECT_NE (program.inputId, firmwareIds.first);
    EXPECT_NE (program.inputId, bootloaderIds.first);
    sendAndSettle (infoRequest);
    EXPECT_EQ (decodeFile (program.received()).text, firmwareInfo);
}

TEST_F (SimulatedInstrumentTest, ABootloaderThatNamesNoSerialSendsAnEmptySerialLineAndItsFirmwareTheSerial)
{
    synth.updateSettings ([] (auto& s) { s.bootloaderNamesSerial = false; });
    sendAndSettle (infoRequest);
    EXPECT_EQ (decodeFile (program.received()).text, firmwareInfo);

    sendAndSettle (request ("BIN ", "BOOT"));
    ASSERT_TRUE (program.connect ("Orvel Bootloader"));
    sendAndSettle (infoRequest);
    // The serial line is still there, as a bare #. With the serial unset altogether, the line is
    // left out.
    EXPECT_EQ (decodeFile (program.received()).text, "=osprin\n/1\n#\nb0.14 (01 Jan 2025)\n\n");

    sendAndSettle (request ("BIN ", "RUN"));
    ASSERT_TRUE (program.connect ("Orvel Osprin"));
    sendAndSettle (infoRequest);
    EXPECT_EQ (decodeFile (program.received()).text, firmwareInfo);
}

TEST_F (SimulatedInstrumentTest, AfterBootItComesBackLateOrNever)
{
    synth.faults().comeBackDelayMs = 60;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    program.send (request ("BIN ", "BOOT"));
    // Polls the port list, since the return of the port is the event being timed.
    ASSERT_TRUE (synth.waitFor ([this] { return identifierNamed (bus.getAvailableInputs(), "Orvel Bootloader").isNotEmpty(); }));
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 60.0);

    ASSERT_TRUE (program.connect ("Orvel Bootloader"));
    // Switched on only now, so that the first reboot could still bring the bootloader's ports
    // back.
    synth.faults().vanishWhileRebooting = true;
    sendAndSettle (request ("BIN ", "RUN"));
    // Ports that are merely late look the same as ports that are gone, so more time passes before
    // the check.
    juce::Thread::sleep (synth.settings().rebootDelayMs * 3);
    EXPECT_FALSE (synth.isPluggedIn());
    EXPECT_TRUE (bus.getAvailableInputs().isEmpty());
    EXPECT_TRUE (bus.getAvailableOutputs().isEmpty());
}

//==============================================================================
TEST_F (BootloaderTest, TakesAnUploadByteForByteAndRunsWithTheVersionItReceived)
{
    // The number after the slash matches the image size in hex: 12D is 256 + 45 = 301.
    const auto header = asBytes ("=osprin\n/1\nm2.05 (19 Sep 2025)\n~0123ABCD/12D\n\n");
    Bytes image (301);
    // Steps of 7 wrap round through all 256 byte values before any repeats, so 301 bytes carry
    // every value at least once.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (juce::uint8) (255 - i * 7);

    sendFile (program, "TEXT", "INFO", header);
    sendAndSettle (request ("BIN ", "READY"));
    sendFile (program, "BIN ", "IMAGE", image);
    ASSERT_TRUE (synth.waitIdle());

    // Headers go unanswered: one ACK for the header packet, EOF for READY, an ACK per image packet.
    EXPECT_THAT (program.handshakes(), ElementsAre (std::make_pair (0x7F, 0), std::make_pair (0x7B, 0),
                                                    std::make_pair (0x7F, 0), std::make_pair (0x7F, 1),
                                                    std::make_pair (0x7F, 2)));
    auto files = synth.receivedFiles();
    ASSERT_EQ (files.size(), 2u);
    EXPECT_EQ (files[0].type, "TEXT");
    EXPECT_EQ (files[0].name, "INFO");
    EXPECT_EQ (files[0].bytes, header);
    EXPECT_EQ (files[1].type, "BIN ");
    EXPECT_EQ (files[1].name, "IMAGE");
    EXPECT_EQ (files[1].declaredLength, 301);
    EXPECT_EQ (files[1].bytes, image);
    EXPECT_TRUE (files[0].complete && files[1].complete);
    EXPECT_EQ (files[1].rejectedPackets, 0);
    EXPECT_THAT (synth.receivedRequests(), ElementsAre ("READY"));

    sendAndSettle (request ("BIN ", "RUN"));
    EXPECT_FALSE (synth.isInBootloader());
    // The new version is the one in the uploaded INFO text, not something read from the image.
    EXPECT_EQ (synth.settings().versions.at ('m'), "2.05 (19 Sep 2025)");
    EXPECT_TRUE (synth.infoText().contains ("\nm2.05 (19 Sep 2025)\n"));
}

TEST_F (BootloaderTest, TheBootloaderUpdaterLeavesItInItsBootloaderWithTheNewBootloaderVersion)
{
    sendFile (program, "TEXT", "INFO", asBytes ("=osprin\n/1\nm9.99 (blug)\n~0123ABCD/3\n\n"));
    sendFile (program, "BIN ", "IMAGE", { 1, 2, 3 });
    sendAndSettle (request ("BIN ", "RUN"));

    EXPECT_TRUE (synth.isInBootloader());
    // Neither result repeats the upload: b takes a version that the text does not contain, and m
    // keeps its old one instead of 9.99 (blug).
    EXPECT_EQ (synth.settings().versions.at ('b'), "0.15 (19 Mar 2025)");
    EXPECT_EQ (synth.settings().versions.at ('m'), "2.01 (01 Jan 2025)");
    ASSERT_TRUE (program.connect ("Orvel Bootloader"));
}

TEST_F (BootloaderTest, NaksADamagedPacketAndKeepsNoneOfItsBytes)
{
    const Bytes image { 10, 20, 30 };
    program.send (Dump::fileHeader (0x01, 0x00, "BIN ", 3, "IMAGE"));
    auto damaged = Dump::dataPacket (0x01, 0, image.data(), 3);
    // Index 8 is the first data byte, after the frame, number, count and top bits. It turns from
    // 10 to 11, so the checksum no longer fits.
    damaged[8] ^= 0x01;
    sendAndSettle (damaged);
    sendAndSettle (Dump::dataPacket (0x01, 1, image.data(), 3));   // out of sequence
    // Taken after two refusals, which shows that a refused packet does not move the expected
    // number on from 0.
    sendAndSettle (Dump::dataPacket (0x01, 0, image.data(), 3));

    EXPECT_THAT (program.handshakes(), ElementsAre (std::make_pair (0x7E, 0), std::make_pair (0x7E, 1), std::make_pair (0x7F, 0)));
    auto files = synth.receivedFiles();
    ASSERT_EQ (files.size(), 1u);
    EXPECT_EQ (files[0].bytes, image);
    EXPECT_EQ (files[0].rejectedPackets, 2);
}

struct BootloaderFaultCase
{
    const char* what;
    std::function<void (InstrumentFaults&)> setUp;
    std::vector<std::pair<int, int>> replies;   // to READY, then to image packets 0 to 3
    // The device number the replies are expected to carry; only the corrupted row changes it.
    juce::uint8 replyDevice = 0x00;
};

TEST_F (BootloaderTest, FaultSwitchesChangeTheRepliesAtTheirPacket)
{
    using P = std::pair<int, int>;
    // The program sends on whatever it is told, so packets after the fault are still answered as
    // usual. A silent row is one reply shorter, with no entry for the missing one.
    const BootloaderFaultCase cases[] {
        { "none", [] (auto&) {}, { P (0x7B, 0), P (0x7F, 0), P (0x7F, 1), P (0x7F, 2), P (0x7F, 3) } },
        { "NAK all", [] (auto& f) { f.nakAllPackets = true; }, { P (0x7B, 0), P (0x7E, 0), P (0x7E, 1), P (0x7E, 2), P (0x7E, 3) } },
        { "EOF at 2", [] (auto& f) { f.endOfFileAtPacket = 2; }, { P (0x7B, 0), P (0x7F, 0), P (0x7F, 1), P (0x7B, 2), P (0x7F, 3) } },
        { "WAIT at 1", [] (auto& f) { f.waitAtPacket = 1; }, { P (0x7B, 0), P (0x7F, 0), P (0x7C, 1), P (0x7F, 2), P (0x7F, 3) } },
        { "CANCEL at 3", [] (auto& f) { f.cancelAtPacket = 3; }, { P (0x7B, 0), P (0x7F, 0), P (0x7F, 1), P (0x7F, 2), P (0x7D, 3) } },
        { "silent at 1", [] (auto& f) { f.silentAtPacket = 1; }, { P (0x7B, 0), P (0x7F, 0), P (0x7F, 2), P (0x7F, 3) } },
        { "READY answered by ACK", [] (auto& f) { f.readyAnsweredByAck = true; }, { P (0x7F, 0), P (0x7F, 0), P (0x7F, 1), P (0x7F, 2), P (0x7F, 3) } },
        { "silent after READY", [] (auto& f) { f.silentAfterReady = true; }, { P (0x7F, 0), P (0x7F, 1), P (0x7F, 2), P (0x7F, 3) } },
        { "corrupted", [] (auto& f) { f.corruptReplies = true; }, { P (0x7B, 0), P (0x7F, 0), P (0x7F, 1), P (0x7F, 2), P (0x7F, 3) }, 0x01 },
        { "slow", [] (auto& f) { f.replyDelayMs = 5; }, { P (0x7B, 0), P (0x7F, 0), P (0x7F, 1), P (0x7F, 2), P (0x7F, 3) } },
    };

    // Four full packets, numbered 0 to 3, so each packet number used in the table occurs.
    Bytes image (4 * Dump::maxPacketBytes, 0xA5);
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        synth.updateFaults ([&] (auto& f) { f = {}; c.setUp (f); });
        program.clear();

        sendAndSettle (request ("BIN ", "READY"));
        sendFile (program, "BIN ", "IMAGE", image);
        ASSERT_TRUE (synth.waitIdle());

        EXPECT_EQ (program.handshakes (c.replyDevice), c.replies);
        // Files pile up over the rows, so the last one belongs to this row. Its bytes are whole
        // even under "NAK all": these switches change the answers, not what is kept.
        EXPECT_EQ (synth.receivedFiles().back().bytes, image);
    }
}

TEST_F (BootloaderTest, VanishingAtAPacketUnplugsInsteadOfAnswering)
{
    synth.faults().vanishAtPacket = 1;
    Bytes image (3 * Dump::maxPacketBytes, 0x11);
    sendFile (program, "BIN ", "IMAGE", image);
    ASSERT_TRUE (synth.waitIdle());

    EXPECT_THAT (program.handshakes(), ElementsAre (std::make_pair (0x7F, 0)));
    EXPECT_FALSE (synth.isPluggedIn());
    EXPECT_TRUE (bus.getAvailableInputs().isEmpty());
    // Packet 1 is stored before the instrument vanishes, though it gets no answer, and packet 2 is
    // lost: 2 * 112 = 224 bytes remain.
    EXPECT_EQ (synth.receivedFiles().back().bytes.size(), 2u * Dump::maxPacketBytes);
}

//==============================================================================
TEST_F (SimulatedInstrumentTest, StreamsACircleThenARestWhileStreamingIsOn)
{
    const Bytes streamingOn { 0xF0, 0x00, 0x5E, 0x33, 0x00, 0x7F, 0xF7 };
    const Bytes streamingOff { 0xF0, 0x00, 0x5E, 0x33, 0x00, 0x00, 0xF7 };

    program.send (streamingOn);
    // 144 positions make up the three turns of 48 checked below, and at least 60 more have to come
    // from the rest after them.
    ASSERT_TRUE (synth.waitFor ([this] { return synth.positionsSent() >= 3 * 48 + 60; }));
    sendAndSettle (streamingOff);
    EXPECT_FALSE (synth.isStreaming());
    // Read after streaming has stopped, so the number is final and can be compared with what
    // arrived.
    const int sent = synth.positionsSent();

    std::vector<std::pair<float, float>> positions;
    for (auto& m : program.received())
    {
        ASSERT_EQ (m.size(), 10u);
        ASSERT_THAT (std::vector<juce::uint8> (m.begin(), m.begin() + 5), ElementsAre (0xF0, 0x00, 0x5E, 0x33, 0x40));
        // Each coordinate is two bytes of seven bits, high one first, with 2048 as the centre: 16
        // and 0 give 0.0, while 30 and 51 give 3891 / 2048 - 1, about 0.9.
        positions.emplace_back ((m[5] * 128 + m[6]) / 2048.0f - 1, (m[7] * 128 + m[8]) / 2048.0f - 1);
    }
    EXPECT_EQ ((int) positions.size(), sent);

    // The radius check alone would pass for a point that stands still; the furthest reach in each
    // direction shows that the position goes all the way round.
    float reach[4] {};   // right, up, left, down
    for (int i = 0; i < 3 * 48; ++i)
    {
        auto [x, y] = positions[(size_t) i];
        EXPECT_NEAR (std::hypot (x, y), 0.9f, 0.01f);
        reach[0] = std::max (reach[0], x);
        reach[1] = std::max (reach[1], y);
        reach[2] = std::max (reach[2], -x);
        reach[3] = std::max (reach[3], -y);
    }
    EXPECT_THAT (reach, ::testing::Each (::testing::Ge (0.89f)));

    for (size_t i = 3 * 48; i < positions.size(); ++i)
    {
        // The rest may wander a little: 0.015 is about 30 of the 2048 steps between centre and
        // edge.
        EXPECT_LT (std::abs (positions[i].first), 0.015f);
        EXPECT_LT (std::abs (positions[i].second), 0.015f);
    }

    // Leaves time for a stray position to be sent, which would raise the count.
    juce::Thread::sleep (20);
    EXPECT_EQ (synth.positionsSent(), sent);
}

TEST_F (SimulatedInstrumentTest, AnswersTheStoredLevelsRequestWithBothLevels)
{
    // Two different values, so that swapped levels would show. They are the last two bytes before
    // F7 in the reply.
    synth.setStoredPitchLevels (33, 99);
    sendAndSettle ({ 0xF0, 0x00, 0x5E, 0x33, 0x10, 0xF7 });

    EXPECT_THAT (program.received(),
                 ElementsAre (ElementsAreArray<juce::uint8> ({ 0xF0, 0x00, 0x5E, 0x33, 0x50, 1, 2, 3, 4, 5, 6, 7, 8,
                                                               9, 10, 11, 12, 33, 99, 0xF7 })));
    EXPECT_EQ (synth.makerCommands().size(), 1u);
}

TEST (SimulatedInstrument, SurvivesUnplugsAndItsOwnDestructionWhileTheProgramSends)
{
    VirtualMidiPorts bus;
    // Held by pointer so that it can be destroyed while the bus and the program's side live on.
    auto synth = std::make_unique<SimulatedInstrument> (bus);
    synth->plugIn();
    ProgramSide program (bus);
    ASSERT_TRUE (program.connect ("Orvel Osprin"));

    std::atomic<bool> stop { false };
    // Started only after the connect has been asserted, so a failed assertion cannot leave the
    // test with a running thread. Turning streaming on again and again keeps the instrument
    // sending as well.
    std::thread sender ([&] {
        while (! stop)
        {
            program.send (infoRequest);
            program.send ({ 0xF0, 0x00, 0x5E, 0x33, 0x00, 0x7F, 0xF7 });
        }
    });

    // The program does not reconnect, so it goes on sending through the output it opened at the
    // start.
    for (int i = 0; i < 20; ++i)
    {
        synth->unplug();
        synth->plugIn();
    }
    // Destroyed before stop is set, so that the sender is still at work while it goes.
    synth.reset();
    stop = true;
    // The thread uses program and stop, so it has to end before they go out of scope.
    sender.join();
    EXPECT_TRUE (bus.getAvailableInputs().isEmpty());
}
