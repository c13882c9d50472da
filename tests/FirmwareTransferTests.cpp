/*
 * Drives the engine's firmware transfer against a simulated instrument on virtual MIDI ports and
 * compares the listener calls, the messages sent and the bytes that arrive. beginTransfer runs the
 * header handshake up to stage Data before it returns; timerCallback then sends the image, at most
 * 12 packets of 112 bytes per tick. A test starts either from running firmware, with a boot
 * request, or from BootloaderSession, which skips that road. Calls and sent messages pile up from
 * setup on, so a test takes the calls and notes the message count before the part it measures.
 */
#include "EngineTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace EngineTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
using Clock = std::chrono::steady_clock;

/** The File Dump traffic the engine sent from `from` on, without the
    scanner's INFO requests. */
std::vector<std::string> engineTraffic (VirtualMidiPorts& bus, size_t from = 0)
{
    auto described = describeAll (bus.sentMessages(), from);
    // The scanner sends its INFO requests on its own schedule, so leaving them in would break the
    // exact comparisons of order made on this list.
    described.erase (std::remove (described.begin(), described.end(), "request INFO"), described.end());
    return described;
}

// Packet numbers are seven bits wide and wrap: the 128th packet is "packet 127" and the 129th is
// "packet 0" again. Expected lists for long images depend on this.
std::vector<std::string> packetNumbers (int count)
{
    std::vector<std::string> packets;

    for (int i = 0; i < count; ++i)
        packets.push_back ("packet " + std::to_string (i % 128));

    return packets;
}

// The first list is taken by value, so it can grow and be returned while the caller's own list
// stays as it was.
std::vector<std::string> concat (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Rounds up to whole packets of 112 bytes: 3000 gives 3111 / 112 = 27, an exact 112 gives 1, and 0
// gives 0, as an empty image has no packets.
int packetsFor (int length) { return (length + 111) / 112; }

InstrumentSettings inBootloader (InstrumentSettings settings = {})
{
    settings.startInBootloader = true;
    return settings;
}

/** An instrument in its bootloader, announced and with the image filled
    into its record, ready for beginTransfer. */
struct BootloaderSession
{
    // The faults are set before the instrument is plugged in, so they hold from its first message
    // on. setFaults is called only in here and is not kept, so a lambda passed in may refer to
    // locals of the test.
    explicit BootloaderSession (const TestImage& image, Engine::Timeouts timeouts = {},
                                std::function<void (InstrumentFaults&)> setFaults = {})
        : rig (inBootloader(), timeouts)
    {
        if (setFaults)
            setFaults (rig.instrument.faults());

        device = rig.plugInAndFind();

        if (device != nullptr)
        {
            record = &rig.recordOf (device);
            image.fill (*record);
        }

        // Drops the calls made while the instrument was being found and marks where its traffic
        // ends, so that both records start with beginTransfer. Without this the expected lists
        // would have to include the "connected" call.
        rig.listener.takeCalls();
        sentBefore = rig.bus.sentMessages().size();
    }

    std::vector<std::string> traffic() { return engineTraffic (rig.bus, sentBefore); }

    InstrumentRig rig;
    // Both pointers are borrowed from the rig and stay null when the instrument was not found.
    // Tests therefore assert device before they touch record.
    Device* device = nullptr;
    Engine::UpgradeRecord* record = nullptr;
    size_t sentBefore = 0;
};
} // namespace

//==============================================================================
TEST (FirmwareTransfer, AnImageReachesAnInstrumentRunningItsFirmwareThroughBootRequestAndBootloader)
{
    struct Row
    {
        juce::String serial;
        std::string recordedAs;
    };

    for (const auto& row : { Row { "OSP00042", "OSP00042" }, Row { "", "none" } })
    {
        SCOPED_TRACE (row.recordedAs);
        InstrumentSettings settings;
        settings.serial = row.serial;
        InstrumentRig rig (settings);
        // 3000 bytes make 27 packets: two full ticks of 12 (1344 and 2688 bytes), then 26 * 112 =
        // 2912 and a last packet of 88. That gives the three progress values expected below.
        const TestImage image (3000);
        const std::string who = row.recordedAs + " osprin";

        auto* running = rig.plugInAndFind();
        ASSERT_NE (running, nullptr);
        const auto sentBefore = rig.bus.sentMessages().size();

        rig.requestBoot (running, image);
        ASSERT_TRUE (rig.scanUntilHeard ("stage " + who + " Data"));
        ASSERT_TRUE (rig.tickUntilSent());

        // The order matters as much as the content. The record outlives the disconnection between
        // firmware and bootloader, and on the last tick the stage changes before the final
        // progress is reported.
        EXPECT_THAT (rig.listener.takeCalls(), ElementsAre ("connected " + who + " firmware",
                                                            "stage " + who + " Connected",
                                                            "disconnected " + who,
                                                            "connected " + who + " bootloader",
                                                            "stage " + who + " Data",
                                                            "progress 1344/3000",
                                                            "progress 2688/3000",
                                                            "stage " + who + " Completed",
                                                            "progress 3000/3000"));

        // The header text is 48 bytes and so fits in the single "packet 0". The image header
        // follows only after READY, and the image's own packets start again at number 0.
        const std::vector<std::string> handshake { "request BOOT", "header INFO TEXT 48", "packet 0",
                                                   "request READY", "header IMAGE BIN  3000" };
        EXPECT_THAT (engineTraffic (rig.bus, sentBefore), ElementsAreArray (concat (handshake, packetNumbers (27))));
        EXPECT_THAT (rig.fileBytes ("INFO"), ElementsAreArray (image.headerBytes()));
        EXPECT_THAT (rig.fileBytes ("IMAGE"), ElementsAreArray (image.body));

        // The record is looked up again through the device now present, since the one in running
        // was disconnected by the reboot. Nothing of the transfer may linger: no sending flag, no
        // countdown and no remembered serial.
        auto& record = rig.recordOf (rig.device());
        EXPECT_FALSE (record.sending);
        EXPECT_EQ (record.countdown, 0);
        EXPECT_TRUE (rig.engine.rememberedSerial.isEmpty());
    }
}

TEST (FirmwareTransfer, ARestartAfterImageSendsRunThenWaitsForTheInstrumentToComeBack)
{
    // 2000 bytes make 18 packets, so the first tick reports 1344 and the second sends the last 6
    // packets and moves on to Restarting.
    const TestImage image (2000);
    BootloaderSession session (image);
    ASSERT_NE (session.device, nullptr);
    auto& rig = session.rig;
    session.record->restartAfter = true;
    // With enciphered off the image arrives under the file name PLAIN instead of IMAGE, which is
    // where the bytes are looked for at the end.
    session.record->enciphered = false;

    // Starts at a value no countdown has, so that a Restarting stage that was never announced
    // fails the check below.
    int countdownHeard = -1;
    std::string lastSentHeard;
    // Looks at the engine from inside the call, because the countdown and the last message have to
    // be in place by the time listeners hear of the stage. Reading them after the tick would not
    // prove that order.
    rig.listener.onStage = [&] (int stage) {
        if (stage == Engine::Restarting)
        {
            countdownHeard = session.record->countdown;
            lastSentHeard = describeSent (rig.bus.sentMessages().back());
        }
    };

    rig.engine.beginTransfer (*session.record, session.device);
    ASSERT_TRUE (rig.tickUntilSent());

    EXPECT_EQ (countdownHeard, 240);
    EXPECT_EQ (lastSentHeard, "request RUN");
    // Completed is not announced when the last packet is sent but when the instrument is found
    // again with its firmware running, so this needs scanning rather than further ticks.
    ASSERT_TRUE (rig.scanUntilHeard ("stage OSP00042 osprin Completed"));

    EXPECT_THAT (rig.listener.takeCalls(), ElementsAre ("stage OSP00042 osprin Data",
                                                        "progress 1344/2000",
                                                        "stage OSP00042 osprin Restarting",
                                                        "progress 2000/2000",
                                                        "disconnected OSP00042 osprin",
                                                        "connected OSP00042 osprin firmware",
                                                        "stage OSP00042 osprin Completed"));
    EXPECT_THAT (rig.fileBytes ("PLAIN"), ElementsAreArray (image.body));
    EXPECT_EQ (rig.recordOf (rig.device()).countdown, 0);
}

//==============================================================================
TEST (FirmwareTransfer, ABootloaderThatDoesNotAcceptTheHeaderGetsNoImage)
{
    struct Row
    {
        const char* fault;
        std::function<void (InstrumentFaults&)> set;
        std::vector<std::string> calls;
    };

    // Silence after READY gives a time-out and then a refusal, while an ACK is a prompt answer of
    // the wrong kind and gives the refusal alone. Both end before stage Data.
    const Row rows[] = {
        { "silent after READY", [] (InstrumentFaults& f) { f.silentAfterReady = true; },
          { "stage OSP00042 osprin ErrorTimeout", "stage OSP00042 osprin ErrorValidation" } },
        { "READY answered by ACK", [] (InstrumentFaults& f) { f.readyAnsweredByAck = true; },
          { "stage OSP00042 osprin ErrorValidation" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.fault);
        const TestImage image (500);
        BootloaderSession session (image, shortTimeouts(), row.set);
        ASSERT_NE (session.device, nullptr);

        // Notes when a stage is announced, to measure the pause between the time-out and the
        // refusal in the silent case.
        std::vector<Clock::time_point> heardAt;
        session.rig.listener.onStage = [&] (int) { heardAt.push_back (Clock::now()); };

        session.rig.engine.beginTransfer (*session.record, session.device);
        // A tick after the refusal must send nothing: the traffic checked below still ends with
        // READY, with no image header after it.
        session.rig.engine.timerCallback();

        EXPECT_THAT (session.rig.listener.takeCalls(), ElementsAreArray (row.calls));
        EXPECT_FALSE (session.record->sending);
        EXPECT_THAT (session.traffic(), ElementsAre ("header INFO TEXT 48", "packet 0", "request READY"));

        // After a silence the bootloader is given its extra moment.
        if (heardAt.size() == 2)
        {
            // Two stages are heard only in the silent row; the ACK row has one and no gap to
            // measure. The check sets only a lower limit, so a slow machine cannot fail it.
            const std::chrono::duration<double, std::milli> gap = heardAt[1] - heardAt[0];
            EXPECT_GE (gap.count(), 90.0);
        }
    }
}

TEST (FirmwareTransfer, AnUnansweredHeaderPacketIsReportedAndTheBootloaderIsStillAskedIfItIsReady)
{
    const TestImage image (100);
    // A missing answer to the header packet is not final, unlike a missing answer to READY. The
    // time-out is reported, READY is asked all the same, and its good answer lets the 100 bytes go
    // out in one packet.
    BootloaderSession session (image, shortTimeouts(), [] (InstrumentFaults& f) { f.silentAfterHeaderPacket = true; });
    ASSERT_NE (session.device, nullptr);

    session.rig.engine.beginTransfer (*session.record, session.device);
    ASSERT_TRUE (session.rig.tickUntilSent());

    EXPECT_THAT (session.rig.listener.takeCalls(), ElementsAre ("stage OSP00042 osprin ErrorTimeout",
                                                                "stage OSP00042 osprin Data",
                                                                "stage OSP00042 osprin Completed",
                                                                "progress 100/100"));
    EXPECT_THAT (session.rig.fileBytes ("IMAGE"), ElementsAreArray (image.body));
}

TEST (FirmwareTransfer, AnUnansweredPacketTimesOutAfterTheBuiltInWaitAndTheNextPacketFollowsAtOnce)
{
    // Five packets are fewer than the 12 of a tick, so a single timerCallback covers the whole
    // image, including the wait for the unanswered packet 2.
    const TestImage image (5 * 112);
    BootloaderSession session (image, {}, [] (InstrumentFaults& f) { f.silentAtPacket = 2; });
    ASSERT_NE (session.device, nullptr);
    auto& rig = session.rig;
    rig.engine.beginTransfer (*session.record, session.device);

    // Counts the traffic at the moment of the time-out. Seven messages mean that packet 3 had not
    // been sent while the engine was still waiting for the answer to packet 2.
    size_t trafficAtTimeout = 0;
    rig.listener.onStage = [&] (int stage) {
        if (stage == Engine::ErrorTimeout)
            trafficAtTimeout = session.traffic().size();
    };

    const auto start = Clock::now();
    rig.engine.timerCallback();
    const auto tickMs = millisecondsSince (start);

    // The session keeps the default time-outs, so the tick has to last the full 4800 ms. The upper
    // limit leaves 1500 ms for the other packets and a busy machine, yet is far too small for a
    // second time-out.
    EXPECT_GE (tickMs, 4800.0);
    EXPECT_LT (tickMs, 4800.0 + 1500.0);
    EXPECT_EQ (trafficAtTimeout, 4u + 3u); // the header files and READY, then packets 0 to 2
    EXPECT_THAT (rig.listener.takeCalls(), ElementsAre ("stage OSP00042 osprin Data",
                                                        "stage OSP00042 osprin ErrorTimeout",
                                                        "stage OSP00042 osprin Completed",
                                                        "progress 560/560"));
    // Packet 2 appears once in the list: the engine goes on to packet 3 after the silence and does
    // not send the lost one again.
    EXPECT_THAT (session.traffic(), ElementsAreArray (concat ({ "header INFO TEXT 48", "packet 0", "request READY",
                                                                "header IMAGE BIN  560" },
                                                              packetNumbers (5))));
}

TEST (FirmwareTransfer, RepliesToDataPacketsOtherThanAckNeitherRepeatNorStopTheImage)
{
    struct Row
    {
        const char* reply;
        std::function<void (InstrumentFaults&)> set;
        int length;
        std::vector<std::string> stages;
    };

    // WAIT and CANCEL end the wait at once, as a silence: with the built-in
    // 4800 ms wait the whole image still goes in well under a second.
    const Row rows[] = {
        { "NAK for every packet", [] (InstrumentFaults& f) { f.nakAllPackets = true; }, 131 * 112 - 50,
          { "Completed" } },
        { "WAIT", [] (InstrumentFaults& f) { f.waitAtPacket = 1; }, 1000, { "ErrorTimeout", "Completed" } },
        { "CANCEL", [] (InstrumentFaults& f) { f.cancelAtPacket = 1; }, 1000, { "ErrorTimeout", "Completed" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.reply);
        const TestImage image (row.length);
        BootloaderSession session (image, {}, row.set);
        ASSERT_NE (session.device, nullptr);
        session.rig.engine.beginTransfer (*session.record, session.device);
        // Discards the Data stage announced by beginTransfer, so that the stages gathered below
        // are those of the ticks alone.
        session.rig.listener.takeCalls();

        const auto start = Clock::now();
        ASSERT_TRUE (session.rig.tickUntilSent());
        EXPECT_LT (millisecondsSince (start), 2000.0);

        std::vector<std::string> stages;
        for (const auto& call : session.rig.listener.callsStartingWith ("stage OSP00042 osprin "))
            stages.push_back (call.substr (std::string ("stage OSP00042 osprin ").size()));

        EXPECT_THAT (stages, ElementsAreArray (row.stages));
        const auto traffic = session.traffic();
        // Skips the INFO header, its packet, READY and the image header. The full list of numbers
        // that remains shows that no packet was repeated or left out.
        const std::vector<std::string> packets (traffic.begin() + 4, traffic.end());
        EXPECT_THAT (packets, ElementsAreArray (packetNumbers (packetsFor (row.length))));
        EXPECT_THAT (session.rig.fileBytes ("IMAGE"), ElementsAreArray (image.body));
    }
}

TEST (FirmwareTransfer, EndOfFileAfterTheThirdPacketEndsTheImageThere)
{
    // All ten packets would fit in one tick. End of File on packet 2, the third one, stops the
    // loop there at 3 * 112 = 336 bytes.
    const TestImage image (10 * 112);
    BootloaderSession session (image, {}, [] (InstrumentFaults& f) { f.endOfFileAtPacket = 2; });
    ASSERT_NE (session.device, nullptr);
    session.rig.engine.beginTransfer (*session.record, session.device);
    session.rig.engine.timerCallback();

    // The early end counts as Completed and not as an error; only the progress of 336 out of 1120
    // shows that the image was cut short.
    EXPECT_THAT (session.rig.listener.takeCalls(), ElementsAre ("stage OSP00042 osprin Data",
                                                                "stage OSP00042 osprin Completed",
                                                                "progress 336/1120"));
    EXPECT_FALSE (session.record->sending);
    EXPECT_EQ (session.record->position, 336);
    EXPECT_THAT (session.traffic(), ElementsAreArray (concat ({ "header INFO TEXT 48", "packet 0", "request READY",
                                                                "header IMAGE BIN  1120" },
                                                              packetNumbers (3))));
}

TEST (FirmwareTransfer, EmptyAndExactlyOneTickImagesReportTheirEndAndProgressOnTheRightTick)
{
    struct Row
    {
        int length;
        std::vector<std::vector<std::string>> callsPerTick;
    };

    // An empty image completes on its first tick with 0/0. One of exactly 12 packets fills the
    // first tick, which reports full progress while still in Data, and needs a second tick to find
    // nothing left and complete.
    const Row rows[] = {
        { 0, { { "stage OSP00042 osprin Completed", "progress 0/0" } } },
        { 112 * 12, { { "progress 1344/1344" }, { "stage OSP00042 osprin Completed", "progress 1344/1344" } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.length);
        const TestImage image (row.length);
        BootloaderSession session (image);
        ASSERT_NE (session.device, nullptr);
        session.rig.engine.beginTransfer (*session.record, session.device);
        // beginTransfer itself reports only the stage; progress comes from the ticks.
        EXPECT_THAT (session.rig.listener.takeCalls(), ElementsAre ("stage OSP00042 osprin Data"));

        for (const auto& calls : row.callsPerTick)
        {
            session.rig.engine.timerCallback();
            EXPECT_THAT (session.rig.listener.takeCalls(), ElementsAreArray (calls));
        }

        EXPECT_FALSE (session.record->sending);
        // Even an image of length 0 is announced with its header, so the instrument receives an
        // empty file rather than none.
        EXPECT_THAT (session.traffic(), Contains ("header IMAGE BIN  " + std::to_string (row.length)));
        EXPECT_THAT (session.rig.fileBytes ("IMAGE"), ElementsAreArray (image.body));
    }
}

//==============================================================================
TEST (FirmwareTransfer, WithTheOutputNotReadyNothingIsSentAndEveryAwaitedReplyTimesOut)
{
    const TestImage image (500);
    BootloaderSession session (image, shortTimeouts());
    ASSERT_NE (session.device, nullptr);
    // Closed only after the session has found the instrument, because finding it needs the output.
    session.device->outputReady = false;

    session.rig.engine.beginTransfer (*session.record, session.device);

    // The first time-out belongs to the header file, the second to READY, and the refusal follows
    // the unanswered READY. The waits run although nothing went out, which is why the short
    // time-outs are used.
    EXPECT_THAT (session.rig.listener.takeCalls(), ElementsAre ("stage OSP00042 osprin ErrorTimeout",
                                                                "stage OSP00042 osprin ErrorTimeout",
                                                                "stage OSP00042 osprin ErrorValidation"));
    EXPECT_THAT (session.traffic(), IsEmpty());
    EXPECT_FALSE (session.record->sending);
}

TEST (FirmwareTransfer, AnInstrumentLostWhileItsImageIsBeingSentEndsTheTransferAndItsRecord)
{
    struct Row
    {
        const char* road;
        int vanishAtPacket;
        std::vector<std::string> calls;
    };

    // Unplugged between two ticks the record is still in Data, and its loss
    // is the time-out; vanishing at a packet has already been reported by the
    // silence of that packet and of the next.
    const Row rows[] = {
        { "unplugged between ticks", -1,
          { "stage OSP00042 osprin Data", "progress 1344/2240",
            "stage OSP00042 osprin ErrorTimeout", "disconnected OSP00042 osprin" } },
        { "vanished at a packet", 10,
          { "stage OSP00042 osprin Data", "stage OSP00042 osprin ErrorTimeout", "stage OSP00042 osprin ErrorTimeout",
            "progress 1344/2240", "disconnected OSP00042 osprin" } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.road);
        // Twenty packets need two ticks, so after the first one 8 packets are still due and the
        // loss falls in the middle of the transfer. Vanishing at packet 10 leaves packets 10 and
        // 11 of that tick unanswered, hence two time-outs.
        const TestImage image (20 * 112);
        BootloaderSession session (image, shortTimeouts(),
                                   [&] (InstrumentFaults& f) { f.vanishAtPacket = row.vanishAtPacket; });
        ASSERT_NE (session.device, nullptr);
        auto& rig = session.rig;
        rig.engine.beginTransfer (*session.record, session.device);
        rig.engine.timerCallback();

        if (row.vanishAtPacket < 0)
            rig.instrument.unplug();

        ASSERT_TRUE (rig.scanUntilHeard ("disconnected OSP00042 osprin"));
        // Taken after the loss and before another tick, to show that the tick sends nothing more
        // for the lost instrument.
        const auto sentAfterLoss = rig.bus.sentMessages().size();
        rig.engine.timerCallback();

        EXPECT_THAT (rig.listener.takeCalls(), ElementsAreArray (row.calls));
        // The record has left the engine's list, so from here on the checks ask the engine and no
        // longer use session.record.
        EXPECT_TRUE (rig.engine.records.isEmpty());
        EXPECT_TRUE (rig.engine.rememberedSerial.isEmpty());
        EXPECT_EQ (rig.bus.sentMessages().size(), sentAfterLoss);
    }
}

TEST (FirmwareTransfer, AnInstrumentBackAfterItsCountdownRanOutTakesUpTheTransferItWasRebootingFor)
{
    InstrumentRig rig;
    // Keeps the instrument away long enough for the loop of ticks below, which runs without
    // pauses, to use up the countdown first.
    rig.instrument.faults().comeBackDelayMs = 200;
    const TestImage image (200);

    auto* running = rig.plugInAndFind();
    ASSERT_NE (running, nullptr);
    rig.requestBoot (running, image);
    ASSERT_TRUE (rig.scanUntilHeard ("disconnected OSP00042 osprin"));

    // Calls the timer by hand instead of waiting for real time to pass. The countdown drops with
    // the ticks and ends in the ErrorTimeout expected below.
    for (int tick = 0; tick < Engine::rebootTicks; ++tick)
        rig.engine.timerCallback();

    ASSERT_TRUE (rig.scanUntilHeard ("stage OSP00042 osprin Data"));
    ASSERT_TRUE (rig.tickUntilSent());

    // The time-out comes before the bootloader connects, yet stage Data follows without another
    // request: running out of countdown reports an error but leaves the waiting transfer in its
    // record.
    EXPECT_THAT (rig.listener.takeCalls(), ElementsAre ("connected OSP00042 osprin firmware",
                                                        "stage OSP00042 osprin Connected",
                                                        "disconnected OSP00042 osprin",
                                                        "stage OSP00042 osprin ErrorTimeout",
                                                        "connected OSP00042 osprin bootloader",
                                                        "stage OSP00042 osprin Data",
                                                        "stage OSP00042 osprin Completed",
                                                        "progress 200/200"));
    EXPECT_THAT (rig.fileBytes ("IMAGE"), ElementsAreArray (image.body));
}

//==============================================================================
// A bootloader that answers inside the send call: its reply arrives before
// the engine could begin to wait, and must still end the wait at once.
TEST (FirmwareTransfer, AReplyArrivingBeforeTheWaitBeginsStillEndsItAtOnce)
{
    // Built by hand instead of with InstrumentRig, because the answer has to be given inside the
    // send call itself.
    VirtualMidiPorts bus;
    Midi::MidiScanner scanner (bus);
    Engine engine (scanner);
    RecordingListener listener;
    engine.listeners.push_back (&listener);

    Device* device = nullptr;
    // device is captured by reference, as the callback must exist before addDevice can return the
    // pointer it uses.
    const auto answer = [&] (const juce::MidiMessage& message) {
        const auto kind = describeSent (message);
        // READY is answered with 0x7b, End of File in the MIDI standard, and the rest with 0x7f,
        // ACK; an ACK to READY would be refused. The last byte stays 0 for all three image
        // packets, and the transfer still completes.
        const juce::uint8 reply[] = { 0x7e, 0x00, (juce::uint8) (kind == "request READY" ? 0x7b : 0x7f), 0x00 };

        if (kind != "other")
            engine.handleDeviceMessage (device->name, juce::MidiMessage::createSysExMessage (reply, 4));
    };

    device = addDevice (scanner, bus, "OSP1", "osprin", true, answer);
    engine.deviceFound (device->name);
    const TestImage image (300);
    image.fill (*engine.records[0]);

    const auto start = Clock::now();
    engine.beginTransfer (*engine.records[0], device);
    engine.timerCallback();

    // The engine has its default time-outs here, so a single early reply that got lost would cost
    // 4800 ms and break this limit.
    EXPECT_LT (millisecondsSince (start), 1000.0);
    EXPECT_THAT (listener.takeCalls(), ElementsAre ("connected OSP1 osprin bootloader",
                                                    "stage OSP1 osprin Data",
                                                    "stage OSP1 osprin Completed",
                                                    "progress 300/300"));
    // Stops the scanner while the listener and the engine still exist. Locals are destroyed in
    // reverse order, so both would be gone before the scanner.
    scanner.stopScanning();
}
