#include "EngineTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

using namespace EngineTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
// The engine's bookkeeping, with Devices made the way the scanner makes them
// from a complete INFO reply. No instrument answers here: the transfers
// themselves are tested against the simulated one.
class UpgradeManagerTest : public ::testing::Test
{
protected:
    UpgradeManagerTest()
    {
        engine.listeners.push_back (&listener);
    }

    ~UpgradeManagerTest() override
    {
        // The destructor body runs before any member is destroyed, so scanning ends while the bus,
        // the listener and the engine are all still alive.
        scanner.stopScanning();
    }

    // This only fills the scanner's list; the engine has no record until a test calls deviceFound
    // with the device's name. The scanner owns the returned device, so the pointer is dead after
    // lose().
    Device* addDevice (const juce::String& serial, const juce::String& deviceId, bool bootloader = false)
    {
        return EngineTest::addDevice (scanner, bus, serial, deviceId, bootloader);
    }

    /** The scanner reports the device lost, then deletes it. */
    void lose (Device* device)
    {
        // This has to come before the removal, which deletes the device and with it the name read
        // here. The lock below covers only the removal, so it is not yet held while the engine
        // calls its listeners.
        engine.deviceLost (device->name);
        const juce::ScopedLock sl (scanner.lock);
        scanner.devices.removeObject (device);
    }

    Engine::UpgradeRecord& recordOf (Device* device) { return EngineTest::recordOf (engine, device); }

    /** Delivers the messages from a thread of their own, as MIDI input does. */
    void deliver (Device* device, const std::vector<juce::MidiMessage>& messages)
    {
        const auto name = device->name;
        // The name is copied into the thread, while the messages and the engine are captured by
        // reference. That works because the join below keeps this call from returning before the
        // thread has ended.
        std::thread input ([&, name] {
            for (const auto& message : messages)
                engine.handleDeviceMessage (name, message);
        });
        // After the join every message has been handled, so tests can check results at once
        // without waiting.
        input.join();
    }

    // Two empty strings with Idle stand for nothing remembered. Stages are compared by name so
    // that a failure prints a readable word instead of a number.
    void expectRemembered (const juce::String& deviceId, const juce::String& serial, int stage)
    {
        EXPECT_EQ (engine.rememberedDeviceId, deviceId);
        EXPECT_EQ (engine.rememberedSerial, serial);
        EXPECT_STREQ (stageName (engine.rememberedStage), stageName (stage));
    }

    // The order of these members matters: the scanner is built on the bus and the engine on the
    // scanner. Destruction runs backwards, so the engine goes first, while the listener it points
    // to still exists.
    VirtualMidiPorts bus;
    Midi::MidiScanner scanner { bus };
    RecordingListener listener;
    Engine engine { scanner };
};

juce::MidiMessage sysex (std::initializer_list<int> bytesWithoutF0F7)
{
    // The braces make one element with the value 0xf0; parentheses would make 240 zero bytes. An
    // empty argument list therefore yields just F0 F7.
    std::vector<juce::uint8> bytes { 0xf0 };

    for (auto b : bytesWithoutF0F7)
        bytes.push_back ((juce::uint8) b);

    bytes.push_back (0xf7);
    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

std::vector<juce::uint8> bytesOf (const juce::MidiMessage& message)
{
    return { message.getRawData(), message.getRawData() + message.getRawDataSize() };
}
} // namespace

TEST_F (UpgradeManagerTest, ADeviceWithoutARecordHearsNothingAndIsSentNothing)
{
    auto* device = addDevice ("OSP1", "osprin");

    EXPECT_EQ (engine.findRecord (device), -1);
    EXPECT_EQ (engine.findRecord (nullptr), -1);

    // With a record, the note would reach the listener and the sysex, an ACK, would go to the
    // receiver. Without one, both must vanish silently.
    deliver (device, { juce::MidiMessage::noteOn (1, 60, 0.5f), sysex ({ 0x7e, 0x00, 0x7f, 0x00 }) });
    engine.startFirmware (device);
    engine.sendFileRequest (device, "BOOT", false);
    engine.sendFileHeader (device, "INFO", "TEXT", 48);
    lose (device);

    EXPECT_THAT (listener.takeCalls(), IsEmpty());
    EXPECT_THAT (bus.sentMessages(), IsEmpty());
    EXPECT_TRUE (engine.records.isEmpty());
}

TEST_F (UpgradeManagerTest, AnAnnouncedDeviceGetsOneIdleRecordNamedByItsSerialAndDeviceId)
{
    auto* device = addDevice ("OSP1", "osprin", true);

    engine.deviceFound (device->name);
    // The second announcement must reuse the record yet still tell the listeners, hence one record
    // but two "connected" calls. The unknown name after it adds neither.
    engine.deviceFound (device->name);
    engine.deviceFound ("no such device");

    ASSERT_EQ (engine.records.size(), 1);
    const auto& record = recordOf (device);
    EXPECT_EQ (record.serial, "OSP1");
    EXPECT_EQ (record.deviceId, "osprin");
    EXPECT_TRUE (record.isBootloader);
    EXPECT_EQ (record.stage, Engine::Idle);
    EXPECT_EQ (record.device, device);
    EXPECT_THAT (listener.takeCalls(), ElementsAre ("connected OSP1 osprin bootloader",
                                                    "connected OSP1 osprin bootloader"));
}

TEST_F (UpgradeManagerTest, ALostDevicesRecordIsKeptAndRememberedOnlyWhileTheInstrumentReboots)
{
    struct Row
    {
        int stage;
        bool kept;
        std::vector<std::string> calls;
    };

    // Only Connected and Restarting keep the record. A loss during Data is the one case that also
    // reports a stage, and ErrorTimeout must come before the disconnect.
    const Row rows[] = {
        { Engine::Idle,            false, { "disconnected S0 model0" } },
        { Engine::Connected,       true,  { "disconnected S1 model1" } },
        { Engine::Data,            false, { "stage S2 model2 ErrorTimeout", "disconnected S2 model2" } },
        { Engine::Restarting,      true,  { "disconnected S3 model3" } },
        { Engine::Completed,       false, { "disconnected S4 model4" } },
        { Engine::ErrorValidation, false, { "disconnected S5 model5" } },
        { Engine::ErrorTimeout,    false, { "disconnected S6 model6" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (stageName (row.stage));
        // The stage number makes each identity unique, for example S3 and model3 for Restarting,
        // so a record kept from an earlier row cannot match a later device.
        const juce::String serial ("S" + juce::String (row.stage)), deviceId ("model" + juce::String (row.stage));
        auto* device = addDevice (serial, deviceId, true);
        engine.deviceFound (device->name);
        auto* record = &recordOf (device);
        record->stage = row.stage;
        record->sending = row.stage == Engine::Data;
        record->countdown = 100;
        // A leftover value is planted so that rows which keep nothing must actively clear it;
        // empty fields could otherwise pass without the engine having done anything.
        engine.rememberedSerial = "someone else";
        listener.takeCalls();

        lose (device);

        EXPECT_THAT (listener.takeCalls(), ElementsAreArray (row.calls));

        if (row.kept)
        {
            ASSERT_TRUE (engine.records.contains (record));
            EXPECT_EQ (record->device, nullptr);
            EXPECT_EQ (record->countdown, 100);
            expectRemembered (deviceId, serial, row.stage);
        }
        else
        {
            // Only the pointer value is looked up here. The record itself must not be read any
            // more, because the engine has dropped it.
            EXPECT_FALSE (engine.records.contains (record));
            expectRemembered ({}, {}, Engine::Idle);
        }
    }
}

TEST_F (UpgradeManagerTest, ADeviceWithoutASerialIsRecordedAsNoneAndFoundAgainByItsDeviceId)
{
    auto* running = addDevice ("", "varkolin");
    engine.deviceFound (running->name);
    auto* record = &recordOf (running);
    EXPECT_EQ (record->serial, "none");
    record->stage = Engine::Restarting;
    record->countdown = Engine::rebootTicks;
    lose (running);

    auto* back = addDevice ("", "varkolin", true);
    engine.deviceFound (back->name);

    // The same address proves that the old record was taken up again, not replaced by an equal
    // one. It now points to the new device object, since the first one was deleted by the loss.
    EXPECT_EQ (&recordOf (back), record);
    EXPECT_EQ (record->device, back);
    EXPECT_EQ (record->stage, Engine::Completed);
    EXPECT_EQ (record->countdown, 0);
    expectRemembered ({}, {}, Engine::Idle);
    EXPECT_THAT (listener.takeCalls(), ElementsAre ("connected none varkolin firmware",
                                                    "disconnected none varkolin",
                                                    "connected none varkolin bootloader",
                                                    "stage none varkolin Completed"));
}

TEST_F (UpgradeManagerTest, AnInstrumentWithoutASerialFoundInTheScanThatLostItsOldDeviceIsTakenAsLostFirst)
{
    // A scan reports what it found before what it lost. An instrument named
    // by its port, quick back from a restart, is found in the scan that sees
    // its old device go, while its record still holds that device.
    const struct
    {
        const char* name;
        int stage;                         // of the record when the instrument restarted
        const char* backSerial;
        bool backInBootloader;
        std::vector<std::string> calls;    // when it is found
        const char* recordSerial;
        int recordStage;
        int laterStage;                    // the record's when the old device's loss is reported
    } cases[] {
        { "back in its bootloader after the updater", Engine::Restarting, "", true,
          { "disconnected none osprin", "connected none osprin bootloader", "stage none osprin Completed" },
          "none", Engine::Completed, Engine::Data },   // the next image has begun
        { "back running its firmware after the run, naming its serial", Engine::Completed, "OSP1", false,
          { "disconnected none osprin", "connected OSP1 osprin firmware" }, "OSP1", Engine::Idle, Engine::Idle },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto* old = addDevice ("", "osprin", true);
        engine.deviceFound (old->name);
        recordOf (old).stage = c.stage;
        recordOf (old).countdown = c.stage == Engine::Restarting ? Engine::rebootTicks : 0;
        listener.takeCalls();

        old->gone = true;   // as the scan marks it before it reports anything
        auto* back = addDevice (c.backSerial, "osprin", c.backInBootloader);
        engine.deviceFound (back->name);

        EXPECT_THAT (listener.takeCalls(), ElementsAreArray (c.calls));
        ASSERT_EQ (engine.records.size(), 1);
        auto* record = &recordOf (back);
        EXPECT_EQ (record->serial, c.recordSerial);
        EXPECT_STREQ (stageName (record->stage), stageName (c.recordStage));
        EXPECT_EQ (record->device, back);

        // Then the scan reports the old device lost: the record is the new
        // one's, and whatever it has begun since goes on.
        record->stage = c.laterStage;
        record->sending = c.laterStage == Engine::Data;
        lose (old);

        EXPECT_THAT (listener.takeCalls(), IsEmpty());
        ASSERT_TRUE (engine.records.contains (record));
        EXPECT_EQ (record->device, back);
        EXPECT_STREQ (stageName (record->stage), stageName (c.laterStage));

        record->stage = Engine::Idle;
        record->sending = false;
        lose (back);
        listener.takeCalls();
        ASSERT_TRUE (engine.records.isEmpty());
    }
}

TEST_F (UpgradeManagerTest, TwoInstrumentsOfDifferentModelsKeepRecordsOfTheirOwn)
{
    // Where a serial cannot tell the two apart, only the device ID keeps the
    // newcomer off the other model's record.
    const struct
    {
        const char* osprin;
        const char* varkolian;
    } cases[] {
        { "OSP1", "VAR7" },
        { "OSP1", "" },  // the Varkolian is named by its port
        { "", "VAR7" },  // the Osprin's record says "none"
        { "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("serials '") + c.osprin + "' and '" + c.varkolian + "'");
        const auto recorded = [] (const char* serial)
        {
            return std::string (*serial != 0 ? serial : Engine::serialOfNoSerial);
        };
        const auto o = recorded (c.osprin) + " osprin", v = recorded (c.varkolian) + " varkolin";

        auto* osprin = addDevice (c.osprin, "osprin");
        auto* varkolian = addDevice (c.varkolian, "varkolin");
        engine.deviceFound (osprin->name);
        engine.deviceFound (varkolian->name);
        EXPECT_EQ (engine.records.size(), 2);
        auto* osprinRecord = &recordOf (osprin);
        osprinRecord->stage = Engine::Restarting;

        deliver (varkolian, { juce::MidiMessage::noteOn (1, 60, 0.5f) });
        deliver (osprin, { juce::MidiMessage::controllerEvent (1, 7, 100) });
        lose (varkolian);

        EXPECT_EQ (engine.records.size(), 1);
        EXPECT_EQ (osprinRecord->stage, Engine::Restarting);
        EXPECT_EQ (osprinRecord->device, osprin);

        lose (osprin);
        auto* back = addDevice (c.osprin, "osprin", true);
        engine.deviceFound (back->name);

        EXPECT_THAT (listener.takeCalls(), ElementsAre ("connected " + o + " firmware",
                                                        "connected " + v + " firmware",
                                                        "message " + v,
                                                        "message " + o,
                                                        "disconnected " + v,
                                                        "disconnected " + o,
                                                        "connected " + o + " bootloader",
                                                        "stage " + o + " Completed"));

        lose (back);
        listener.takeCalls();
        ASSERT_TRUE (engine.records.isEmpty());
    }
}

TEST_F (UpgradeManagerTest, TwoInstrumentsOfOneModelShareARecordOnlyWhenASerialCannotTellThemApart)
{
    const struct
    {
        const char* first;
        const char* second;
        bool shared;
    } cases[] {
        { "OSP1", "OSP2", false },
        { "", "OSP2", true },     // the first one's record says "none"
        { "OSP1", "", true },     // the second is named by its port
        { "", "", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("serials '") + c.first + "' and '" + c.second + "'");
        auto* first = addDevice (c.first, "osprin");
        engine.deviceFound (first->name);
        auto& firstRecord = recordOf (first);
        firstRecord.stage = Engine::Restarting;
        firstRecord.countdown = Engine::rebootTicks;

        auto* second = addDevice (c.second, "osprin");
        engine.deviceFound (second->name);

        EXPECT_EQ (engine.records.size(), c.shared ? 1 : 2);
        EXPECT_EQ (&recordOf (second) == &firstRecord, c.shared);

        if (! c.shared)
        {
            // The first one's record is untouched: it still waits for its
            // instrument's return, which the second is not.
            EXPECT_EQ (firstRecord.device, first);
            EXPECT_STREQ (stageName (firstRecord.stage), "Restarting");
            EXPECT_EQ (firstRecord.countdown, Engine::rebootTicks);
            EXPECT_STREQ (stageName (recordOf (second).stage), "Idle");
            EXPECT_THAT (listener.takeCalls(), ElementsAre ("connected OSP1 osprin firmware",
                                                            "connected OSP2 osprin firmware"));

            lose (second);
            EXPECT_EQ (engine.records.size(), 1);
            EXPECT_EQ (&recordOf (first), &firstRecord);
            EXPECT_THAT (listener.takeCalls(), ElementsAre ("disconnected OSP2 osprin"));
        }

        firstRecord.stage = Engine::Idle;
        lose (first);
        if (scanner.devices.contains (second))
            lose (second);
        listener.takeCalls();
        ASSERT_TRUE (engine.records.isEmpty());
    }
}

TEST_F (UpgradeManagerTest, ACountdownRunsOutOnItsLastTickAndTheInstrumentBackLaterStillCompletes)
{
    auto* device = addDevice ("OSP1", "osprin", true);
    engine.deviceFound (device->name);
    auto* record = &recordOf (device);
    record->stage = Engine::Restarting;
    record->countdown = Engine::rebootTicks;
    lose (device);
    listener.takeCalls();

    // The loop stops one tick short, leaving the countdown at 1 with nothing reported yet.
    for (int tick = 1; tick < Engine::rebootTicks; ++tick)
        engine.timerCallback();

    EXPECT_THAT (listener.takeCalls(), IsEmpty());
    EXPECT_EQ (record->countdown, 1);
    EXPECT_TRUE (engine.isTimerRunning());
    EXPECT_EQ (engine.getTimerInterval(), Engine::tickMs);

    engine.timerCallback();
    // The first of these two ticks runs the countdown out; the second shows that the timeout is
    // reported only once.
    engine.timerCallback();

    EXPECT_THAT (listener.takeCalls(), ElementsAre ("stage OSP1 osprin ErrorTimeout"));
    // The timeout does not erase what was remembered: the stage is still Restarting, not
    // ErrorTimeout, and the late return below still ends in Completed.
    expectRemembered ("osprin", "OSP1", Engine::Restarting);

    engine.deviceFound (addDevice ("OSP1", "osprin")->name);

    EXPECT_THAT (listener.takeCalls(), ElementsAre ("connected OSP1 osprin firmware",
                                                    "stage OSP1 osprin Completed"));
}

TEST_F (UpgradeManagerTest, FileDumpRepliesGoToTheRecordAndEveryOtherMessageReachesTheListenersUnchanged)
{
    auto* device = addDevice ("OSP1", "osprin");
    engine.deviceFound (device->name);
    listener.takeCalls();
    auto& record = recordOf (device);

    struct Reply
    {
        juce::MidiMessage message;
        int state;
    };

    const Reply replies[] = {
        { sysex ({ 0x7e, 0x00, 0x7f, 0x05 }), Midi::FileDumpReceiver::Ack },
        { sysex ({ 0x7e, 0x00, 0x7e, 0x05 }), Midi::FileDumpReceiver::Nak },
        { sysex ({ 0x7e, 0x00, 0x7b, 0x05 }), Midi::FileDumpReceiver::EndOfFile },
        { sysex ({ 0x7e, 0x00, 0x7c, 0x05 }), Midi::FileDumpReceiver::None }, // WAIT
    };

    for (const auto& reply : replies)
    {
        SCOPED_TRACE (juce::String::toHexString (reply.message.getRawData(), reply.message.getRawDataSize()).toStdString());
        {
            // The receiver is cleared before each row so that neither the state nor the signal of
            // the previous reply can satisfy the checks for this one.
            const juce::ScopedLock sl (record.receiveLock);
            record.receiver.reset();
            record.receiver.event.reset();
        }

        deliver (device, { reply.message });

        // A wait of zero only polls. The delivering thread has already been joined, so the event
        // must be set by now, even for WAIT, which leaves the state at None.
        EXPECT_TRUE (record.receiver.event.wait (0));
        const juce::ScopedLock sl (record.receiveLock);
        EXPECT_EQ (record.receiver.state, reply.state);
    }

    // Besides ordinary messages, the list holds near misses of the replies above: the last entry
    // differs from the Ack row in its device byte, 01 instead of 00.
    const std::vector<juce::MidiMessage> passedOn {
        juce::MidiMessage::noteOn (3, 64, (juce::uint8) 90),
        juce::MidiMessage::controllerEvent (1, 1, 127),
        juce::MidiMessage::programChange (2, 5),
        sysex ({ 0x00, 0x5e, 0x33, 0x40, 0x10, 0x00, 0x08, 0x00 }), // joystick position
        sysex ({}),                                                 // F0 F7
        sysex ({ 0x7e, 0x00, 0x07, 0x02, 0x00 }),                   // too short for a packet
        sysex ({ 0x7e, 0x01, 0x7f, 0x00 }),                         // ACK to another device
    };

    deliver (device, passedOn);

    EXPECT_THAT (listener.takeCalls(), ::testing::Each (std::string ("message OSP1 osprin")));
    const auto received = listener.takeSysex();
    // Each also passes on an empty list, so this count is what proves delivery. The log was not
    // emptied after the four replies, so exactly seven messages also means that none of those
    // leaked to the listeners.
    ASSERT_EQ (received.size(), passedOn.size());

    for (size_t i = 0; i < passedOn.size(); ++i)
        EXPECT_THAT (bytesOf (received[i].message), ElementsAreArray (bytesOf (passedOn[i])));
}

TEST_F (UpgradeManagerTest, StartFirmwareSendsRunToABootloaderAndReannouncesAnInstrumentRunningItsFirmware)
{
    engine.startFirmware (nullptr);

    auto* bootloader = addDevice ("OSP1", "osprin", true);
    auto* running = addDevice ("VAR7", "varkolin");
    engine.deviceFound (bootloader->name);
    engine.deviceFound (running->name);
    // With the record in this stage, finding the firmware already running counts as the end of the
    // restart, which gives the "Completed" call expected at the end.
    recordOf (running).stage = Engine::Restarting;
    listener.takeCalls();

    // Neither "RUN" nor "BOOT" waits for an answer, though the built-in
    // reply wait is 4800 ms.
    const auto start = std::chrono::steady_clock::now();
    engine.startFirmware (bootloader);
    engine.sendFileRequest (running, "BOOT", false);
    EXPECT_LT (millisecondsSince (start), 1000.0);

    engine.startFirmware (running);

    const auto sent = bus.sentMessages();
    // Three requests were made but only two messages went out: starting an instrument that already
    // runs its firmware sends nothing.
    ASSERT_EQ (sent.size(), 2u);
    // The two messages differ only in the name before the final F7, 52 55 4e for "RUN" and 42 4f
    // 4f 54 for "BOOT". It is neither padded nor terminated, so they are 14 and 15 bytes long.
    const juce::uint8 run[] = { 0xf0, 0x7e, 0x01, 0x07, 0x03, 0x00, 0x42, 0x49, 0x4e, 0x20, 0x52, 0x55, 0x4e, 0xf7 };
    const juce::uint8 boot[] = { 0xf0, 0x7e, 0x01, 0x07, 0x03, 0x00, 0x42, 0x49, 0x4e, 0x20, 0x42, 0x4f, 0x4f, 0x54, 0xf7 };
    EXPECT_THAT (bytesOf (sent[0]), ElementsAreArray (run));
    EXPECT_THAT (bytesOf (sent[1]), ElementsAreArray (boot));
    EXPECT_THAT (listener.takeCalls(), ElementsAre ("connected VAR7 varkolin firmware",
                                                    "stage VAR7 varkolin Completed"));
}
