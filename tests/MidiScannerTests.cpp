/*
 * Tests how the scanner finds, reports and drops instruments, with virtual ports in place of
 * hardware. A ScriptedInstrument puts ports on the bus and sends INFO replies built by the helpers
 * below, and a RecordingListener keeps what the scanner reports. The usual path is a scan that
 * opens the ports and asks one output, a reply delivered on the input thread, and a second scan
 * that reports the Device. Between reply and scan a test must wait for delivery, or the scan may
 * run before the reply has been handled. The last tests cover malformed replies, concurrent scans
 * and replugs, and a name that returns before its old Device is gone.
 */
#include "midi/MidiScanner.h"
#include "support/VirtualMidiPorts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Midi::MidiScanner;

namespace
{
using Bytes = std::vector<juce::uint8>;

// Holds the whole message with F0 and F7, because it is compared with the complete raw bytes of
// what an output receives.
const juce::uint8 infoRequestBytes[] = {
    0xF0, 0x7E, 0x01, 0x07, 0x03, 0x00, // File Dump request from the program to device 01
    0x54, 0x45, 0x58, 0x54,             // "TEXT"
    0x49, 0x4E, 0x46, 0x4F,             // "INFO"
    0xF7,
};

// Copies the bytes out, so the result can be compared with == and kept after the message is gone.
Bytes bytesOf (const juce::MidiMessage& message)
{
    auto* data = message.getRawData();
    return { data, data + message.getRawDataSize() };
}

// Adds no F0 or F7, unlike sysex(), so a test can build messages that are cut short, such as a
// lone F0.
juce::MidiMessage raw (const Bytes& bytes)
{
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

/** F0, the body, F7. */
juce::MidiMessage sysex (const Bytes& body)
{
    return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
}

/** The body followed by the XOR of all its bytes, as a data packet ends. */
juce::MidiMessage sysexWithChecksum (Bytes body, juce::uint8 checksumError = 0)
{
    // The XOR starts at the first body byte, since F0 is added later by sysex() and is not part of
    // the sum. A checksumError of 0 leaves the result right; 0x01 flips its lowest bit and so
    // makes a packet that must be refused.
    juce::uint8 checksum = 0;
    for (auto b : body)
        checksum ^= b;
    body.push_back (checksum ^ checksumError);
    return sysex (body);
}

// The instrument's side of a File Dump reply, written here apart from midi/
// so that one mistake cannot hide in both.

juce::MidiMessage infoHeader (int declaredLength)
{
    // The length goes out as four groups of 7 bits, lowest first, since data bytes inside a system
    // exclusive message must stay below 0x80. A length of 600 is 4 * 128 + 88 and is sent as 58 04
    // 00 00 in hex.
    return sysex ({ 0x7E, 0x00, 0x07, 0x01, 0x01, 'T', 'E', 'X', 'T',
                    (juce::uint8) (declaredLength & 0x7F), (juce::uint8) ((declaredLength >> 7) & 0x7F),
                    (juce::uint8) ((declaredLength >> 14) & 0x7F), (juce::uint8) ((declaredLength >> 21) & 0x7F),
                    'I', 'N', 'F', 'O' });
}

// Packs file bytes into 7-bit data: each group of up to seven bytes is preceded by one byte that
// collects their top bits. Bytes of 0x80 and above thus survive the trip.
juce::MidiMessage dataPacket (int number, const std::string& fileBytes, juce::uint8 checksumError = 0)
{
    // The last 0 holds the place of the byte count, which is known only once the groups have been
    // added.
    Bytes body { 0x7E, 0x00, 0x07, 0x02, (juce::uint8) number, 0 };
    for (size_t group = 0; group < fileBytes.size(); group += 7)
    {
        // The last group may be shorter and still gets its own top-bits byte: 20 file bytes make
        // groups of 7, 7 and 6, so 23 encoded bytes.
        const auto n = std::min<size_t> (7, fileBytes.size() - group);
        // The first byte of a group owns bit 6 and the seventh owns bit 0. For 0xC3 as the second
        // byte of a group, 0x40 >> 1 sets 0x20 here and the byte itself is sent as 0x43.
        juce::uint8 topBits = 0;
        for (size_t i = 0; i < n; ++i)
            if ((juce::uint8) fileBytes[group + i] & 0x80)
                topBits |= (juce::uint8) (0x40 >> i);
        body.push_back (topBits);
        for (size_t i = 0; i < n; ++i)
            body.push_back ((juce::uint8) fileBytes[group + i] & 0x7F);
    }
    // Seven is the six bytes before the data plus the one that the count leaves out. A full packet
    // of 112 file bytes has 16 groups of 8, so 128 encoded bytes and a count of 127, the most that
    // 7 bits can hold.
    body[5] = (juce::uint8) (body.size() - 7); // encoded bytes minus one
    return sysexWithChecksum (body, checksumError);
}

// Cuts the text into pieces of 112 bytes, the most one packet can carry. The number of packets
// made so far serves as the next packet number, so numbering starts at 0.
std::vector<juce::MidiMessage> infoPackets (const std::string& text)
{
    std::vector<juce::MidiMessage> packets;
    for (size_t pos = 0; pos < text.size(); pos += 112)
        packets.push_back (dataPacket ((int) packets.size(), text.substr (pos, 112)));
    return packets;
}

// The header must come first, as it declares the length by which the receiver can tell that the
// text is complete.
std::vector<juce::MidiMessage> infoReply (const std::string& text)
{
    auto messages = infoPackets (text);
    messages.insert (messages.begin(), infoHeader ((int) text.size()));
    return messages;
}

// Gives five entries, each a line that starts with its tag character, and a closing empty line.
// Without the serial line and its line break it is 52 bytes long, so a short serial fits one
// packet and tests add 120 characters to force a second one.
std::string infoTextWithSerial (const std::string& serialLine)
{
    return "=osprin\n/1\n" + serialLine + "\nb0.14 (01 Jan 2025)\nm2.01 (01 Jan 2025)\n\n";
}

std::string infoText (const std::string& serial)
{
    return infoTextWithSerial ("#" + serial);
}

// Takes the stored length instead of stopping at a terminator, so a zero byte received as part of
// the text shows up in comparisons.
std::string textOf (const Midi::InfoText& text)
{
    return std::string (text.text, text.length);
}

// These three are not File Dump messages: two are channel messages, and the third is system
// exclusive but does not start with 7E. They serve as noise that must leave a reply in progress
// untouched.
const juce::MidiMessage noteOn = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
const juce::MidiMessage controller = juce::MidiMessage::controllerEvent (1, 7, 64);
const juce::MidiMessage makerCommand = sysex ({ 0x00, 0x5E, 0x33, 0x40, 0x10, 0x00, 0x10, 0x00 });

using DeviceMessage = std::pair<std::string, Bytes>;

// Pairs the Device name with raw bytes, since both parts compare by value and a failed expectation
// can print them.
DeviceMessage deviceMessage (const std::string& name, const juce::MidiMessage& message)
{
    return { name, bytesOf (message) };
}

/** One instrument's ports on the bus (either may be left out); the test
    speaks for it. Counts the INFO requests its output receives. */
struct ScriptedInstrument
{
    ScriptedInstrument (VirtualMidiPorts& b, const juce::String& inputName, const juce::String& outputName)
        : bus (b)
    {
        if (inputName.isNotEmpty())
            inputId = bus.addInput (inputName);
        // The callback holds its own share of the counter instead of a pointer to this object, so
        // it stays valid when the instrument is destroyed before the port's callback is.
        if (outputName.isNotEmpty())
            outputId = bus.addOutput (outputName, [r = requests] (const juce::MidiMessage& m) {
                // Only an exact match counts. The controller message that a RecordingListener may
                // send to the same output is left out.
                if (bytesOf (m) == Bytes (std::begin (infoRequestBytes), std::end (infoRequestBytes)))
                    ++*r;
            });
    }

    // Delivery happens on another thread, so the messages may still be on their way when this
    // returns. Call bus.waitUntilDelivered() before checking their effect.
    void send (const std::vector<juce::MidiMessage>& messages) const
    {
        for (auto& m : messages)
            bus.send (inputId, m);
    }

    void reply (const std::string& text) const { send (infoReply (text)); }
    int infoRequests() const { return *requests; }
    void unplugInput() const { bus.removePort (inputId); }
    void unplugOutput() const { bus.removePort (outputId); }

    void unplug() const
    {
        unplugInput();
        unplugOutput();
    }

    VirtualMidiPorts& bus;
    // Atomic because messages can reach the output from the scanning thread and, when a listener
    // answers, from the input thread too. Copies of the instrument share one count.
    std::shared_ptr<std::atomic<int>> requests = std::make_shared<std::atomic<int>> (0);
    // An identifier stays empty when its port was left out.
    juce::String inputId, outputId;
};

/** Records what the scanner reports: found and lost on the message thread,
    Device messages on the input thread. When `answer` is set it also sends
    on the Device's output from the input thread, as the wizards do. */
struct RecordingListener : MidiScanner::Listener
{
    void deviceFound (const juce::String& name) override { events.push_back ("found " + name.toStdString()); }

    void deviceLost (const juce::String& name) override
    {
        // A listener may still want to look up the Device while it is told of the loss, so the
        // name must lead to one during this call. If it does not, the suffix makes the event
        // differ from the plain "lost" text the tests expect.
        events.push_back ("lost " + name.toStdString() + (scanner->findDevice (name) != nullptr ? "" : " (already deleted)"));
    }

    void handleDeviceMessage (const juce::String& name, const juce::MidiMessage& message) override
    {
        {
            // The lock covers only the recording and is released before the answer below is sent,
            // so no MIDI output happens while it is held.
            const std::lock_guard<std::mutex> guard (messagesMutex);
            messages.push_back (deviceMessage (name.toStdString(), message));
        }

        // Looks the Device up by name for each message instead of keeping a pointer, and sends
        // nothing when it is not found or its output is missing or not ready.
        if (answer)
            if (auto* device = scanner->findDevice (name); device != nullptr && device->outputReady && device->outputPort != nullptr)
                device->outputPort->sendMessage (controller);
    }

    // Empties the list as it returns it, so each check sees just what was reported since the
    // previous one. No lock is needed, because found and lost come on the thread that runs the
    // tests.
    std::vector<std::string> takeEvents() { return std::exchange (events, {}); }

    std::vector<DeviceMessage> takeMessages()
    {
        // The input thread may be appending at this moment, so the swap needs the same mutex as
        // handleDeviceMessage().
        const std::lock_guard<std::mutex> guard (messagesMutex);
        return std::exchange (messages, {});
    }

    MidiScanner* scanner = nullptr;
    bool answer = false;
    std::vector<std::string> events;
    std::mutex messagesMutex;
    std::vector<DeviceMessage> messages;
};

/** The test thread is the message thread: it runs every scan itself. */
class MidiScannerTest : public ::testing::Test
{
protected:
    MidiScannerTest()
    {
        // These are prefixes, so port names with a suffix such as "MIDI 1" match as well. They
        // must be in place before the first scan, as must the listener and its pointer to the
        // scanner.
        scanner.synthPortNames.addArray ({ "Orvel Varkolian", "Orvel Osprin" });
        scanner.bootloaderPortNames.add ("Orvel Bootloader");
        listener.scanner = &scanner;
        scanner.addListener (&listener);
    }

    // Both ports get the same name, but each call makes new ones with their own identifiers. Two
    // instruments of one name can therefore be told apart.
    ScriptedInstrument plug (const juce::String& name = "Orvel Osprin") { return { bus, name, name }; }

    // Runs the timer's work directly, so a test decides exactly when a scan happens and does not
    // depend on elapsed time.
    void scan() { scanner.timerCallback(); }

    /** These messages on the instrument's input, then the scan that reports
        what they made. */
    void answerAndScan (const ScriptedInstrument& instrument, const std::vector<juce::MidiMessage>& messages)
    {
        instrument.send (messages);
        bus.waitUntilDelivered();
        scan();
    }

    /** The INFO reply on the instrument's input, then the scan that reports it. */
    void replyAndScan (const ScriptedInstrument& instrument, const std::string& text)
    {
        answerAndScan (instrument, infoReply (text));
    }

    /** A scan that asks the instrument, its reply, and the scan that reports it. */
    void connect (const ScriptedInstrument& instrument, const std::string& text)
    {
        // The count may already be above zero, because the scan that reports one instrument also
        // asks the next output. In the TWIN test the second instrument has been asked once before
        // its own connect(), and the scan here takes it from 1 to 2.
        const auto asked = instrument.infoRequests();
        scan();
        // A failed ASSERT leaves only this helper and the test goes on, so tests check the "found"
        // event after calling it.
        ASSERT_EQ (instrument.infoRequests(), asked + 1);
        replyAndScan (instrument, text);
    }

    /** Leaves nothing of one table case to the next but unlisted ports. */
    void unplugAndForget (const ScriptedInstrument& instrument)
    {
        // The ports must go before the scan, so that this scan drops the Device and its "lost"
        // event is thrown away with the rest. A port the test already unplugged is removed a
        // second time here, which the bus has to accept.
        instrument.unplug();
        scan();
        listener.takeEvents();
        listener.takeMessages();
    }

    int deviceCount()
    {
        // The input thread creates Devices as replies complete, so the array is read under the
        // scanner's own lock.
        const juce::ScopedLock sl (scanner.lock);
        return scanner.devices.size();
    }

    // Tells whether the scanner holds an open port with this identifier. It is a template because
    // inputs and outputs are arrays of different types.
    template <typename Port>
    static bool lists (const juce::OwnedArray<Port>& ports, const juce::String& identifier)
    {
        for (auto* port : ports)
            if (port->identifier == identifier)
                return true;
        return false;
    }

    // Members are destroyed in reverse order, so the scanner goes first, while the bus it was
    // built on and the listener it calls still exist.
    VirtualMidiPorts bus;
    RecordingListener listener;
    MidiScanner scanner { bus };
};

//==============================================================================
TEST_F (MidiScannerTest, AnInstrumentIsAskedAtTheFirstScanAndFoundAtTheSecondWithItsIdentityAndPorts)
{
    // The suffix after "Orvel Osprin" shows that the rest of a port name does not matter.
    const auto osprin = plug ("Orvel Osprin MIDI 1");
    const auto text = infoText ("OSP00042");

    scan();
    EXPECT_EQ (osprin.infoRequests(), 1);
    ASSERT_FALSE (bus.sentMessages().empty());
    EXPECT_THAT (bytesOf (bus.sentMessages().back()), ElementsAreArray (infoRequestBytes));

    osprin.reply (text);
    bus.waitUntilDelivered();
    EXPECT_TRUE (listener.takeEvents().empty()) << "reported only by the next scan";

    scan();
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP00042"));

    auto* device = scanner.findDevice ("OSP00042");
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->hasSerial);
    EXPECT_FALSE (device->isBootloader);
    EXPECT_TRUE (device->outputReady);
    EXPECT_EQ (textOf (device->infoText), text);
    EXPECT_EQ (device->infoText.getValue ('='), "osprin");
    EXPECT_EQ (device->infoText.getValue ('m'), juce::String ("2.01 (01 Jan 2025)"));
    EXPECT_EQ (device->inputPort->identifier, osprin.inputId);
    EXPECT_EQ (device->outputPort->identifier, osprin.outputId);
    EXPECT_TRUE (device->outputPort->paired);

    scan();
    EXPECT_EQ (osprin.infoRequests(), 1) << "a paired output is not asked again";
    EXPECT_TRUE (listener.takeEvents().empty());
}

TEST_F (MidiScannerTest, TheMessageThatCompletesTheInfoTextIsTheDevicesFirstMessage)
{
    const auto osprin = plug();
    // The serial line and the 120 characters bring the text to 179 bytes, which split into packets
    // of 112 and 67.
    const auto reply = infoReply (infoTextWithSerial ("#OSP1\n" + std::string (120, 'x')));
    ASSERT_EQ (reply.size(), 3u) << "a header and two packets";

    scan();
    osprin.send (reply);
    osprin.send ({ noteOn });
    bus.waitUntilDelivered();

    // No scan has run since the reply, so the Device exists and passes messages on before
    // deviceFound is called. The header and the first packet are missing from the list because no
    // Device was on the input when they came.
    EXPECT_THAT (listener.takeMessages(), ElementsAre (deviceMessage ("OSP1", reply.back()), deviceMessage ("OSP1", noteOn)));
}

TEST_F (MidiScannerTest, ADeviceIsLostInTheScanItsPortVanishesAndDeletedRightAfter)
{
    for (const bool inputVanishes : { true, false })
    {
        SCOPED_TRACE (inputVanishes ? "input vanishes" : "output vanishes");
        const auto osprin = plug();
        connect (osprin, infoText ("OSP7"));
        ASSERT_THAT (listener.takeEvents(), ElementsAre ("found OSP7"));

        // Only one of the two ports goes. The checks below expect the other to be closed as well,
        // though it is still on the bus.
        inputVanishes ? osprin.unplugInput() : osprin.unplugOutput();
        scan();

        EXPECT_THAT (listener.takeEvents(), ElementsAre ("lost OSP7"));
        EXPECT_EQ (scanner.findDevice ("OSP7"), nullptr);
        EXPECT_FALSE (lists (scanner.inputs, osprin.inputId));
        EXPECT_FALSE (lists (scanner.outputs, osprin.outputId));

        unplugAndForget (osprin);
    }
}

TEST_F (MidiScannerTest, PortNamesMatchTheirPrefixesCaseSensitivelyAndTheInputDecidesTheMode)
{
    struct Case
    {
        const char* input;
        const char* output;
        const char* extraBootloaderPrefix;
        bool found;
        bool bootloader;
    };
    // The last two rows mix the modes: a bootloader input with a synth output gives a bootloader,
    // and the reverse gives a synth. The row with the extra prefix "Orvel" matches both lists and
    // must come out as a synth.
    const Case cases[] = {
        { "Orvel Osprin", "Orvel Osprin", "", true, false },
        { "Orvel Varkolian 2 MIDI 1", "Orvel Varkolian 2 MIDI 1", "", true, false },
        { "Orvel Bootloader", "Orvel Bootloader", "", true, true },
        { "orvel osprin", "orvel osprin", "", false, false },
        { "Orvel Ospri", "Orvel Ospri", "", false, false },
        { "Orvel Osprin", "Orvel Osprin", "Orvel", true, false }, // matches both lists
        { "Orvel Osprin", "Orvel Bootloader", "", true, false },
        { "Orvel Bootloader", "Orvel Osprin", "", true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.input) + " / " + c.output + " / " + c.extraBootloaderPrefix);
        if (*c.extraBootloaderPrefix != 0)
            scanner.bootloaderPortNames.add (c.extraBootloaderPrefix);
        const ScriptedInstrument instrument (bus, c.input, c.output);

        scan();
        EXPECT_EQ (lists (scanner.inputs, instrument.inputId), c.found);
        EXPECT_EQ (lists (scanner.outputs, instrument.outputId), c.found);
        EXPECT_EQ (instrument.infoRequests(), c.found ? 1 : 0);

        // Sent for unmatched names too: their input was not opened, so the reply must go unheard
        // and make no Device.
        replyAndScan (instrument, infoText ("SER1"));

        auto* device = scanner.findDevice ("SER1");
        EXPECT_EQ (device != nullptr, c.found);
        // An if instead of an ASSERT, so that the prefix is removed and the ports unplugged even
        // when a case fails.
        if (device != nullptr)
        {
            EXPECT_EQ (device->isBootloader, c.bootloader);
        }

        // Later rows must see the prefix list as the constructor left it.
        scanner.bootloaderPortNames.removeString (c.extraBootloaderPrefix);
        unplugAndForget (instrument);
    }
}

TEST_F (MidiScannerTest, ADeviceIsNamedBySerialOnlyWhenItIsLongerThanOneCharacter)
{
    struct Case
    {
        std::string text;
        const char* serial; // null: named by its input's identifier
        int entries;
    };
    // Rows two to four still parse into five entries: a one-character serial, an empty one, and a
    // second "/" line in place of "#". Only the name falls back to the input's identifier. In the
    // last row nothing is parsed, yet the Device is made and its text kept whole.
    const Case cases[] = {
        { infoTextWithSerial ("#AB"), "AB", 5 },
        { infoTextWithSerial ("#X"), nullptr, 5 },
        { infoTextWithSerial ("#"), nullptr, 5 },
        { infoTextWithSerial ("/2"), nullptr, 5 },
        { "osprin\n#OSP00042\n\n", nullptr, 0 }, // no "=" first: left unparsed
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto instrument = plug();
        connect (instrument, c.text);

        const auto name = c.serial != nullptr ? juce::String (c.serial) : instrument.inputId;
        EXPECT_THAT (listener.takeEvents(), ElementsAre ("found " + name.toStdString()));
        auto* device = scanner.findDevice (name);
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->hasSerial, c.serial != nullptr);
        EXPECT_EQ (device->infoText.entries.size(), c.entries);
        EXPECT_EQ (textOf (device->infoText), c.text);

        unplugAndForget (instrument);
    }
}

TEST_F (MidiScannerTest, ANameLostTwiceInOneScanIsReportedOnce)
{
    const auto first = plug();
    const auto second = plug();
    connect (first, infoText ("TWIN"));
    // The same serial on other ports makes a second Device, reported under the same name, because
    // the first one is still alive and not being lost.
    connect (second, infoText ("TWIN"));
    ASSERT_THAT (listener.takeEvents(), ElementsAre ("found TWIN", "found TWIN"));
    ASSERT_EQ (deviceCount(), 2);

    // Removing both inputs before one scan makes both Devices go in the same pass. The name is
    // reported once, but both must be deleted.
    first.unplugInput();
    second.unplugInput();
    scan();

    EXPECT_THAT (listener.takeEvents(), ElementsAre ("lost TWIN"));
    EXPECT_EQ (deviceCount(), 0);
}

TEST_F (MidiScannerTest, ADeviceWhosePortVanishesBeforeItWasReportedIsFoundAndLostInOneScan)
{
    const auto osprin = plug();
    scan();
    osprin.reply (infoText ("OSP3"));
    bus.waitUntilDelivered();
    // The Device exists since the reply was delivered, but no scan has announced it. The listener
    // must still get "found" before "lost", so that it is not told of the loss of a name it has
    // not heard.
    osprin.unplugOutput();

    scan();
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP3", "lost OSP3"));
    EXPECT_EQ (deviceCount(), 0);
}

TEST_F (MidiScannerTest, TwoInstrumentsAreAskedOneAfterTheOther)
{
    const auto osprin = plug ("Orvel Osprin");
    const auto varkolian = plug ("Orvel Varkolian");

    scan();
    EXPECT_EQ (osprin.infoRequests(), 1);
    EXPECT_EQ (varkolian.infoRequests(), 0) << "one request per scan";
    osprin.reply (infoText ("OSP1"));
    bus.waitUntilDelivered();

    // One scan does both jobs: it reports the first Device and, as that output is now paired,
    // moves on to ask the second.
    scan();
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP1"));
    EXPECT_EQ (osprin.infoRequests(), 1);
    EXPECT_EQ (varkolian.infoRequests(), 1);
    varkolian.reply (infoText ("VAR1"));
    bus.waitUntilDelivered();

    scan();
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found VAR1"));
    // Checks that each Device got the ports of its own instrument, since the two replies followed
    // two different requests.
    for (auto [name, instrument] : { std::make_pair ("OSP1", &osprin), std::make_pair ("VAR1", &varkolian) })
    {
        auto* device = scanner.findDevice (name);
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (device->inputPort->identifier, instrument->inputId);
        EXPECT_EQ (device->outputPort->identifier, instrument->outputId);
    }
}

TEST_F (MidiScannerTest, AReplyIsPairedWithTheOutputAskedWhicheverInputItCameOn)
{
    const auto asked = plug();
    const auto other = plug();
    scan();
    ASSERT_EQ (asked.infoRequests(), 1);

    // The reply arrives on an input whose own output was not asked. Pairing follows the
    // outstanding request, so the Device joins this input with the other instrument's output.
    replyAndScan (other, infoText ("OTHER"));

    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OTHER"));
    auto* device = scanner.findDevice ("OTHER");
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->inputPort->identifier, other.inputId);
    EXPECT_EQ (device->outputPort->identifier, asked.outputId);
}

TEST_F (MidiScannerTest, ACompleteReplyWhenNoOutputIsAskedIsDroppedAndAskedForAgain)
{
    const auto osprin = plug();
    connect (osprin, infoText ("OSP11"));
    ASSERT_THAT (listener.takeEvents(), ElementsAre ("found OSP11"));

    const ScriptedInstrument strayInput (bus, "Orvel Osprin", "");
    scan(); // opens it; every output is paired, so none is asked
    // The reply is complete and correct, but no request is outstanding, so there is no output to
    // pair it with and nothing may be reported.
    replyAndScan (strayInput, infoText ("STRAY"));
    EXPECT_TRUE (listener.takeEvents().empty());
    EXPECT_EQ (deviceCount(), 1);

    // A new output gives the scanner something to ask. The same reply on the same input now makes
    // a Device, so the dropped one has left nothing behind that blocks it.
    const ScriptedInstrument strayOutput (bus, "", "Orvel Osprin");
    scan();
    ASSERT_EQ (strayOutput.infoRequests(), 1);
    replyAndScan (strayInput, infoText ("STRAY"));
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found STRAY"));
}

TEST_F (MidiScannerTest, ADeviceMarkedGoneIsDeletedSilentlyAndFoundAgainOnItsReopenedPorts)
{
    const auto osprin = plug();
    connect (osprin, infoText ("OSP5"));
    ASSERT_THAT (listener.takeEvents(), ElementsAre ("found OSP5"));

    // Set by hand here, with both ports still on the bus. The next scan must delete the Device
    // without telling listeners and close both ports.
    scanner.findDevice ("OSP5")->gone = true;
    scan();
    EXPECT_TRUE (listener.takeEvents().empty()) << "no deviceLost";
    EXPECT_EQ (scanner.findDevice ("OSP5"), nullptr);
    EXPECT_TRUE (scanner.inputs.isEmpty());
    EXPECT_TRUE (scanner.outputs.isEmpty());

    // The ports were closed but not unplugged, so the first scan in connect() opens them again and
    // sends a new request.
    connect (osprin, infoText ("OSP5"));
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP5"));
    EXPECT_NE (scanner.findDevice ("OSP5"), nullptr);
}

TEST_F (MidiScannerTest, APortThatFailsToOpenIsTriedAgainAtTheNextScan)
{
    for (const bool inputFails : { true, false })
    {
        SCOPED_TRACE (inputFails ? "input fails" : "output fails");
        const auto osprin = plug();
        bus.failOpening (inputFails ? osprin.inputId : osprin.outputId);

        scan();
        EXPECT_EQ (lists (scanner.inputs, osprin.inputId), ! inputFails);
        EXPECT_EQ (lists (scanner.outputs, osprin.outputId), inputFails);
        // With the input failing, the output is open and is asked, but the answer has no open
        // input to arrive on. With the output failing, there is nothing to ask.
        EXPECT_EQ (osprin.infoRequests(), inputFails ? 1 : 0);
        osprin.reply (infoText ("OSP9")); // unheard or unpaired: dropped
        bus.waitUntilDelivered();

        // The failure holds for one attempt, so this scan opens the missing port, and the normal
        // exchange then succeeds.
        connect (osprin, infoText ("OSP9"));
        EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP9"));

        unplugAndForget (osprin);
    }
}

TEST_F (MidiScannerTest, MessagesOtherThanFileDumpChangeNoInfoTextAndReachListenersOnlyFromADevicesInput)
{
    const auto osprin = plug();
    const auto stranger = plug();
    const auto text = infoTextWithSerial ("#OSP2\n" + std::string (120, 'y'));
    const auto reply = infoReply (text);
    const std::vector<juce::MidiMessage> noise { noteOn, controller, makerCommand };

    scan();
    osprin.send (noise);
    for (auto& message : reply)
    {
        osprin.send ({ message });
        // Compares addresses to find the last message. No noise follows it, so the completing
        // packet is the only message the Device should have passed on by the check below.
        if (&message != &reply.back())
            osprin.send (noise);
    }
    stranger.send (noise);
    bus.waitUntilDelivered();

    scan();
    ASSERT_THAT (listener.takeEvents(), ElementsAre ("found OSP2"));
    EXPECT_EQ (textOf (scanner.findDevice ("OSP2")->infoText), text);
    EXPECT_THAT (listener.takeMessages(), ElementsAre (deviceMessage ("OSP2", reply.back())));

    // The input now serves a Device, so the same three messages are passed on in order. The
    // stranger's input has none, and its messages must still go nowhere.
    osprin.send (noise);
    stranger.send (noise);
    bus.waitUntilDelivered();
    EXPECT_THAT (listener.takeMessages(), ElementsAre (deviceMessage ("OSP2", noteOn),
                                                       deviceMessage ("OSP2", controller),
                                                       deviceMessage ("OSP2", makerCommand)));
}

TEST_F (MidiScannerTest, AfterStopScanningNoListenerIsCalledAgain)
{
    const auto osprin = plug();
    scan();
    osprin.reply (infoText ("OSP4"));
    bus.waitUntilDelivered();
    // Drops the message that completed the reply, which the listener rightly received before the
    // stop.
    listener.takeMessages();

    scanner.stopScanning();
    // Called twice because a second stop must do no harm.
    scanner.stopScanning();
    EXPECT_FALSE (scanner.isTimerRunning());

    osprin.send ({ noteOn, makerCommand });
    bus.waitUntilDelivered();
    // Leaves a "found" not yet reported and a vanished port for the manual scan below, which must
    // report neither.
    osprin.unplugInput();
    scan();

    EXPECT_TRUE (listener.takeEvents().empty()) << "neither the pending found nor the lost";
    EXPECT_TRUE (listener.takeMessages().empty());
}

//==============================================================================
/** Two Devices on one input: the instrument answered, on the input that
    already serves a Device, the request sent to a second output. */
class SharedInputTest : public MidiScannerTest
{
protected:
    SharedInputTest()
    {
        // The two instruments below are plugged in before this body runs, as member initialisers
        // come first. The spare output has no input of its own, so SECOND can only arrive on the
        // input that already serves FIRST.
        connect (osprin, infoText ("FIRST")); // its second scan asks the spare output
        replyAndScan (osprin, infoText ("SECOND"));
        EXPECT_THAT (listener.takeEvents(), ElementsAre ("found FIRST", "found SECOND"));
        EXPECT_EQ (scanner.findDevice ("SECOND")->outputPort->identifier, spareOutput.outputId);
        listener.takeMessages();
    }

    // Must stay ahead of spareOutput, because the constructor relies on this instrument's output
    // being asked first.
    ScriptedInstrument osprin = plug();
    ScriptedInstrument spareOutput { bus, "", "Orvel Osprin 2" };
};

TEST_F (SharedInputTest, TheRemainingDeviceKeepsTheInputWhenTheOtherIsLost)
{
    // Takes away only FIRST's output. The input has to stay open, since SECOND still uses it.
    osprin.unplugOutput();
    scan();
    ASSERT_THAT (listener.takeEvents(), ElementsAre ("lost FIRST"));

    auto* second = scanner.findDevice ("SECOND");
    ASSERT_NE (second, nullptr);
    EXPECT_TRUE (scanner.inputs.contains (second->inputPort));
    EXPECT_EQ (second->inputPort->identifier, osprin.inputId);

    osprin.send ({ noteOn });
    bus.waitUntilDelivered();
    // The note must be reported once and under SECOND alone, so the deleted Device is no longer
    // served by the shared input.
    EXPECT_THAT (listener.takeMessages(), ElementsAre (deviceMessage ("SECOND", noteOn)));

    osprin.unplugInput();
    scan();
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("lost SECOND"));
    EXPECT_EQ (deviceCount(), 0);
}

TEST_F (SharedInputTest, EveryDeviceOnAVanishedInputIsLost)
{
    osprin.unplugInput();
    scan();

    // The outputs are still on the bus, but both are closed along with the Devices that used them.
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("lost FIRST", "lost SECOND"));
    EXPECT_EQ (deviceCount(), 0);
    EXPECT_TRUE (scanner.inputs.isEmpty());
    EXPECT_TRUE (scanner.outputs.isEmpty());
}

//==============================================================================
TEST_F (MidiScannerTest, AReplyCutOffByTheNextRequestNeverMakesADeviceOfItsFirstPacket)
{
    const auto osprin = plug();
    // The text is 58 + 120 = 178 bytes, so the reply is a header and two packets and can be cut
    // between them.
    const auto text = infoText ("OSP6") + std::string (120, 'z');
    const auto late = infoReply (text);

    scan();
    osprin.send ({ late[0] }); // the header, then the instrument stalls
    bus.waitUntilDelivered();

    scan(); // asks again, which resets the receiver
    ASSERT_EQ (osprin.infoRequests(), 2);
    // Taken alone this packet has the right number, checksum and opening lines. Only the header
    // lost in the reset keeps it from counting.
    osprin.send ({ late[1] }); // packet 00 of the old reply
    bus.waitUntilDelivered();
    EXPECT_EQ (deviceCount(), 0);

    replyAndScan (osprin, text);
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP6"));
    EXPECT_EQ (textOf (scanner.findDevice ("OSP6")->infoText), text);
}

TEST_F (MidiScannerTest, AnUnpairedOutputThatVanishedIsNotAskedAgainSoOthersAreFound)
{
    const ScriptedInstrument vanished (bus, "", "Orvel Osprin");
    scan();
    ASSERT_EQ (vanished.infoRequests(), 1);
    // This output was asked and did not answer, so it is still unpaired and first in turn. As one
    // scan asks one output, asking it again would keep the instrument plugged in next from getting
    // its request.
    vanished.unplugOutput();

    const auto osprin = plug();
    connect (osprin, infoText ("OSP8"));
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP8"));
    EXPECT_EQ (vanished.infoRequests(), 1);
    EXPECT_TRUE (lists (scanner.outputs, vanished.outputId)) << "kept, open and unpaired";
}

TEST_F (MidiScannerTest, HostileInfoRepliesGiveADefinedResult)
{
    // The text is 59 bytes and fits one packet, so header and packet form a complete reply, and
    // each case spoils or surrounds that pair.
    const auto text = infoText ("OSP10");
    const auto packet = dataPacket (0, text);
    const auto header = infoHeader ((int) text.size());

    struct Case
    {
        const char* what;
        std::vector<juce::MidiMessage> messages;
        std::string deviceText; // empty: no Device is made
    };
    // Rows with a text must recover and still make the Device, while the rest must make none. The
    // oversized count claims 128 encoded bytes where three follow, with a correct checksum so that
    // only the count is at fault. A declared 0x10000 + 59 keeps 59 in its low 16 bits, so the text
    // completes as usual. The last two declare 100 bytes but end at byte 16, and that ending byte
    // stays in the text; the explicit 16 keeps the zero byte in the string.
    const Case cases[] = {
        { "system exclusive of one and two bytes amid the reply", { header, raw ({ 0xF0 }), raw ({ 0xF0, 0xF7 }), packet }, text },
        { "a packet with no room for a body", { raw ({ 0xF0, 0x7E, 0x00, 0x07, 0x02 }), header, packet }, text },
        { "short headers without length or name",
          { sysex ({ 0x7E, 0x00, 0x07, 0x01, 0x01, 'T', 'E', 'X', 'T' }),
            sysex ({ 0x7E, 0x00, 0x07, 0x01, 0x01, 'T', 'E', 'X', 'T', 0x05, 0x00 }), header, packet },
          text },
        { "a count claiming more bytes than the packet carries",
          { header, sysexWithChecksum ({ 0x7E, 0x00, 0x07, 0x02, 0x00, 0x7F, 0x00, '=', 'x' }) }, {} },
        { "a truncated reply", { header, dataPacket (0, text.substr (0, 20)) }, {} },
        { "a bad checksum", { header, dataPacket (0, text, 0x01) }, {} },
        { "a packet out of sequence", { header, dataPacket (1, text) }, {} },
        { "a packet without a header", { packet }, {} },
        { "a reply of more than 512 bytes", infoReply (std::string (600, 'L')), {} },
        { "a declared length counted in its low 16 bits", { infoHeader (0x10000 + (int) text.size()), packet }, text },
        { "a byte outside 7-bit ASCII ends the text", { infoHeader (100), dataPacket (0, "=osprin\n#OSP10\n\xC3") }, "=osprin\n#OSP10\n\xC3" },
        { "a zero byte ends the text", { infoHeader (100), dataPacket (0, std::string ("=osprin\n#OSP10\n\0", 16)) },
          std::string ("=osprin\n#OSP10\n\0", 16) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets new ports, so a reply left half received on one input cannot affect the
        // next case.
        const auto osprin = plug();
        scan();
        answerAndScan (osprin, c.messages);

        if (c.deviceText.empty())
        {
            EXPECT_TRUE (listener.takeEvents().empty());
            EXPECT_EQ (deviceCount(), 0);
        }
        else
        {
            EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP10"));
            auto* device = scanner.findDevice ("OSP10");
            ASSERT_NE (device, nullptr);
            EXPECT_EQ (textOf (device->infoText), c.deviceText);
        }

        {
            // The bound must hold for refused replies too, such as the one of 600 bytes. The lock
            // is needed because the input thread writes these texts.
            const juce::ScopedLock sl (scanner.lock);
            for (auto* port : scanner.inputs)
                EXPECT_LE (port->infoText.length, Midi::InfoText::maxLength);
        }
        unplugAndForget (osprin);
    }
}

TEST_F (MidiScannerTest, HandshakesAmidAnInfoReplyLeaveItsTextAsSent)
{
    // Two packets, so that a handshake can come between them.
    const auto text = infoTextWithSerial ("#OSP11\n" + std::string (120, 'x'));
    const auto reply = infoReply (text);
    ASSERT_EQ (reply.size(), 3u);

    // Handshakes share the 7E start with the header and packets and differ in the fourth byte of
    // the message, so the receiver has to tell them apart by it and skip them.
    const auto wait = sysex ({ 0x7E, 0x00, 0x7C, 0x00 });
    const auto cancel = sysex ({ 0x7E, 0x00, 0x7D, 0x00 });

    const struct
    {
        const char* what;
        std::vector<juce::MidiMessage> messages;
    } cases[] = {
        { "WAIT before the first packet", { reply[0], wait, reply[1], reply[2] } },
        { "CANCEL before the first packet", { reply[0], cancel, reply[1], reply[2] } },
        { "WAIT between the packets", { reply[0], reply[1], wait, reply[2] } },
        { "CANCEL between the packets", { reply[0], reply[1], cancel, reply[2] } },
        { "one of each, twice, between the packets", { reply[0], reply[1], wait, cancel, wait, cancel, reply[2] } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto osprin = plug();
        scan();
        answerAndScan (osprin, c.messages);

        EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP11"));
        auto* device = scanner.findDevice ("OSP11");
        ASSERT_NE (device, nullptr);
        EXPECT_EQ (textOf (device->infoText), text);
        // This line lies beyond byte 112 of the text, in the second packet, so it is right only if
        // the packet after the handshakes was joined at the correct place.
        EXPECT_EQ (device->infoText.getValue ('m'), juce::String ("2.01 (01 Jan 2025)"));
        unplugAndForget (osprin);
    }
}

//==============================================================================
TEST_F (MidiScannerTest, DeliveriesScansAndReplugsRunSideBySide)
{
    // Set before any port is open, so no input thread can be reading it while it changes.
    listener.answer = true;
    constexpr int instrumentCount = 3;

    std::mutex instrumentsMutex; // guards `instruments` between the test thread and the feeder
    std::vector<std::unique_ptr<ScriptedInstrument>> instruments;
    // Used by the test thread alone, so it needs no lock.
    std::vector<int> requestsSeen (instrumentCount, 0);
    for (int i = 0; i < instrumentCount; ++i)
        instruments.push_back (std::make_unique<ScriptedInstrument> (plug()));

    std::atomic<bool> feeding { true };
    std::thread feeder ([&] {
        // The packet and the header are aimed at replies in progress. "=stray\n" is 7 bytes, just
        // what the header declares, so the noise can also complete a reply of its own, one without
        // a serial.
        const std::vector<juce::MidiMessage> noise { noteOn, makerCommand, dataPacket (0, "=stray\n"), infoHeader (7) };
        for (size_t round = 0; feeding; ++round)
        {
            {
                // Held for one round and released before the yield, so the test thread gets its
                // turn to answer and replug.
                const std::lock_guard<std::mutex> guard (instrumentsMutex);
                for (auto& instrument : instruments)
                    instrument->send ({ noise[round % noise.size()] });
            }
            std::this_thread::yield();
        }
    });

    for (int round = 0; round < 120; ++round)
    {
        // Runs outside the mutex on purpose, so the feeder can send while ports are being opened,
        // paired and closed.
        scan();

        // Held to the end of this round, so an instrument is not replaced while the feeder is
        // sending on it.
        const std::lock_guard<std::mutex> guard (instrumentsMutex);
        for (int i = 0; i < instrumentCount; ++i)
        {
            auto& instrument = instruments[(size_t) i];
            // Answers only a request that has not been answered yet. The name holds instrument and
            // round, such as SIM2-14, so serials do not repeat during the test.
            if (instrument->infoRequests() != requestsSeen[(size_t) i])
            {
                requestsSeen[(size_t) i] = instrument->infoRequests();
                instrument->reply (infoText ("SIM" + std::to_string (i) + "-" + std::to_string (round)));
            }
        }

        if (round % 10 == 9)
        {
            // Replaces one instrument in every tenth round, in turn: round 9 takes number 0, round
            // 19 number 1, round 29 number 2 and round 39 number 0 again.
            const auto i = (size_t) (round / 10) % instrumentCount;
            instruments[i]->unplug();
            instruments[i] = std::make_unique<ScriptedInstrument> (plug());
            // The new instrument counts its requests from zero, so the remembered count has to
            // start over or its first request could be missed.
            requestsSeen[i] = 0;
        }
        else if (round % 2 == 0)
        {
            // Waits in even rounds only, so that in the others the next scan can overlap with
            // deliveries. The mutex is still held, which keeps the feeder from adding messages
            // while the bus drains.
            bus.waitUntilDelivered();
        }
    }

    feeding = false;
    // The feeder uses locals of this test, so it must have ended before they are destroyed.
    feeder.join();
    scanner.stopScanning();

    const auto events = listener.takeEvents();
    const auto count = [&] (const char* prefix) {
        // The search is limited to position 0, which makes it a test for the start of the string.
        return std::count_if (events.begin(), events.end(), [prefix] (auto& e) { return e.rfind (prefix, 0) == 0; });
    };
    EXPECT_GT (count ("found "), 0);
    EXPECT_GT (count ("lost "), 0);
    // Depends on the suffix that deviceLost() adds when the name no longer leads to a Device, and
    // so checks every loss in the run.
    EXPECT_EQ (std::count_if (events.begin(), events.end(), [] (auto& e) { return e.find ("already deleted") != std::string::npos; }), 0);
    EXPECT_FALSE (listener.takeMessages().empty());
}

} // namespace

TEST_F (MidiScannerTest, AnInstrumentBackUnderItsNameBeforeItsOldPortsAreNoticedGoneIsFoundAfterTheOldOneIsLost)
{
    const auto firmware = plug ("Orvel Osprin");
    connect (firmware, infoText ("OSP7"));
    ASSERT_THAT (listener.takeEvents(), ElementsAre ("found OSP7"));

    // The instrument answers under its bootloader's ports before any scan has
    // seen its firmware ports go.
    const auto bootloader = plug ("Orvel Bootloader");
    scan();
    ASSERT_EQ (bootloader.infoRequests(), 1);
    bootloader.reply (infoText ("OSP7"));
    bus.waitUntilDelivered();
    // Both old ports go after the last scan, so the next one meets the loss of one OSP7 and an
    // unreported new OSP7 together.
    firmware.unplug();

    // Until the old Device is deleted its name leads to it, so the new one
    // must wait: reported first, it would be lost at once under the same name.
    scan();
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("lost OSP7"));

    scan();
    EXPECT_THAT (listener.takeEvents(), ElementsAre ("found OSP7"));
    // With the old Device deleted, the name must now lead to the one on the bootloader's ports.
    auto* device = scanner.findDevice ("OSP7");
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isBootloader);
    EXPECT_EQ (device->inputPort->identifier, bootloader.inputId);
}
