/*
 * Tests one model's wizard from the instrument's announcement to the exit button, checking its
 * states, button texts, choice boxes and the exact messages it sends. Most tests run on a bench
 * where the test plays scanner and instrument: it announces or loses a device, hands over messages
 * and moves the engine's record on by hand, so each step is finished when the call returns. Helper
 * moves bring the wizard to a stage and empty the record of sent messages, so a later check sees
 * only what the tested action sent. Several tests put a second model's wizard on the same screen,
 * because the two share the engine and its announcements. The last test runs a whole upgrade and
 * calibration against a simulated instrument, with scans and engine ticks.
 */
#include "ModelWizardTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace WizardTest;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace
{
// Traces and comments below call some of these by number: measuring is state 4, complete is state
// 5 and the finish is state 6. A bare 0 in the tests is the state of a wizard that has taken no
// instrument.
constexpr int listState = ModelWizard::firmwareListState;
constexpr int uploadingState = ModelWizard::uploadingState;
constexpr int uploadsDoneState = ModelWizard::uploadsDoneState;
constexpr int measuringState = ModelWizard::joystickMeasuringState;
constexpr int completeState = ModelWizard::joystickCompleteState;
constexpr int finishState = OsprinWizard::finishState;
constexpr int errorState = OsprinWizard::errorState;

/** An Osprin whose every version is older than the carried ones. */
Identity outdatedOsprin() { return osprinIdentity ("b0.14\nm2.01\nk1.00\ns1.00\nw1.00\n"); }

// Gives the names in row order, which is also the order of the choice boxes down the screen and of
// the uploads.
std::vector<juce::String> rowNames (const WizardBase& wizard)
{
    std::vector<juce::String> names;

    for (auto* row : wizard.rows)
        names.push_back (row->name);

    return names;
}
} // namespace

// Adds the two stages past the shared fixture's reach: uploads done, and the finish. Each move
// starts by announcing the default identity, so a test that calls one after another must reset the
// wizard in between.
class OsprinWizardTest : public ModelWizardTest<OsprinWizard>
{
public:
    // Ends a run without transferring anything: the record is marked completed by hand and
    // reported, just as the wizard would hear it from the engine.
    Device* toUploadsDone()
    {
        auto* device = showList();
        wizard.primaryButtonClicked();
        auto& record = bench.recordOf (device);
        // One report is enough because the default identity is behind on one row only, the
        // synthesiser at 2.01 against 2.05. With more rows to upload the wizard would go on to the
        // next and the check below would fail.
        record.stage = Engine::Completed;
        bench.engine.reportStage (record);
        EXPECT_EQ (wizard.state, uploadsDoneState);
        bench.takeSent();
        return device;
    }

    // Takes the "Skip" way out of the completed joystick stage, so no calibration is saved; the
    // streaming-off command this sends is taken here and does not show up in the caller's checks.
    Device* toFinish()
    {
        auto* device = toJoystickComplete();
        wizard.secondaryButtonClicked();
        bench.takeCommands();
        return device;
    }
};

//==============================================================================
TEST_F (OsprinWizardTest, AnAnnouncedOsprinShowsItsFiveRowsWithTheirBoxesAndNothingIsSent)
{
    EXPECT_FALSE (wizard.isActive());
    EXPECT_EQ (wizard.getCurrentStage(), 0);

    auto* device = bench.announceNew (osprinIdentity());

    EXPECT_TRUE (wizard.isActive());
    EXPECT_EQ (deviceOf (wizard), device);
    EXPECT_EQ (wizard.state, listState);
    EXPECT_EQ (wizard.getCurrentStage(), 1);
    EXPECT_THAT (rowNames (wizard), ElementsAre ("Bootloader", "Wave tables", "Synthesiser", "Key scanner", "Control surface"));

    // Listed in row order, which differs from the order of the version lines (b, m, k, s, w):
    // w1.02 belongs to the second row and m2.01 to the third. The date after b0.15 is not part of
    // the version shown.
    const struct
    {
        const char* device;
        const char* available;
        std::vector<juce::String> options;
    } expected[] {
        { "0.15", "0.15", { "Up to date" } },
        { "1.02", "1.02", { "Up to date" } },
        { "2.01", "2.05", { "Upgrade", "Do not upgrade" } },
        { "1.05", "1.05", { "Up to date" } },
        { "1.04", "1.04", { "Up to date" } },
    };

    // These two stop the test on a mismatch, since the loop below indexes both lists up to 4.
    ASSERT_EQ (wizard.rows.size(), 5);
    ASSERT_EQ (bench.screen.boxes.size(), 5u);

    for (int i = 0; i < 5; ++i)
    {
        SCOPED_TRACE (wizard.rows[i]->name);
        EXPECT_EQ (wizard.rows[i]->deviceVersion, juce::String (expected[i].device));
        EXPECT_EQ (wizard.rows[i]->availableVersion, juce::String (expected[i].available));
        EXPECT_EQ (wizard.rows[i]->isBootloader, i == 0);
        EXPECT_THAT (bench.screen.boxes[(size_t) i].options, ElementsAreArray (expected[i].options));
        EXPECT_EQ (bench.screen.boxes[(size_t) i].x, 512);
        // Rows are 64 apart, so the five boxes sit at 92, 156, 220, 284 and 348.
        EXPECT_EQ (bench.screen.boxes[(size_t) i].y, 92 + 64 * i);
    }

    // Only 2.01 against 2.05 is behind. With a single upgrade the button carries no number; from
    // two on it reads like "Start upgrades (2)".
    EXPECT_EQ (wizard.numToUpgrade, 1);
    EXPECT_EQ (buttons(), Buttons ("Skip", "Start upgrade"));
    EXPECT_GE (bench.screen.changes, 1);
    EXPECT_THAT (bench.takeCommands(), IsEmpty());   // streaming is off already
}

TEST_F (OsprinWizardTest, OnlyTheExactDeviceIdTakesTheWizard)
{
    // The ids differ from "osprin" in case, in length or altogether, so a comparison that ignores
    // case or looks at the beginning only would fail here.
    for (const char* deviceId : { "Osprin", "OSPRIN", "osprin2", "varkolin" })
    {
        SCOPED_TRACE (deviceId);
        auto identity = osprinIdentity();
        identity.deviceId = deviceId;
        // Each instrument gets a serial of its own, so none can pass for the one announced before
        // it.
        identity.serial = juce::String ("S-") + deviceId;

        bench.announceNew (identity);

        EXPECT_FALSE (wizard.isActive());
        EXPECT_EQ (deviceOf (wizard), nullptr);
        EXPECT_EQ (wizard.state, 0);
        EXPECT_EQ (wizard.rows.size(), 0);
    }
}

// Loses the instrument in each stage and announces it again under the same serial. What must
// survive is the stage; what must change is the device pointer, as the old device has been
// deleted.
TEST_F (OsprinWizardTest, TheSameInstrumentAnnouncedAgainCarriesOnInItsStateWithTheNewDevice)
{
    // Only the joystick stage asks for anything: the stream, which the
    // instrument may never have heard while it was away.
    const struct
    {
        const char* name;
        Device* (OsprinWizardTest::*reach)();
        int state;
        std::vector<Bytes> sentOnReturn;
    } cases[] {
        { "uploads done", &OsprinWizardTest::toUploadsDone, uploadsDoneState, {} },
        { "joystick measuring", &OsprinWizardTest::toJoystickStage, measuringState, { streamingOn() } },
        { "joystick complete", &OsprinWizardTest::toJoystickComplete, completeState, { streamingOn() } },
        { "finish", &OsprinWizardTest::toFinish, finishState, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // All cases share the fixture's wizard, so it has to forget the previous case's stage
        // before the next move announces the instrument.
        wizard.reset();
        bench.lose ((this->*c.reach)());
        bench.screen.removals = 0;
        // Read after the loss, because losing the device asks for a refresh too and would
        // otherwise satisfy the check on its own.
        const int changesBefore = bench.screen.changes;

        auto* replugged = bench.announceNew (osprinIdentity());
        EXPECT_GT (bench.screen.changes, changesBefore) << "the body depends on the device: repaint it";

        EXPECT_EQ (deviceOf (wizard), replugged);
        EXPECT_EQ (wizard.state, c.state);
        EXPECT_EQ (bench.screen.removals, 0);   // no list built afresh
        EXPECT_EQ (bench.takeSent(), c.sentOnReturn);
    }
}

//==============================================================================
TEST_F (OsprinWizardTest, SkippingTheListStartsTheFirmwareAndTheJoystickStream)
{
    // Three ways past the list without an upload. They must end in the same place and differ only
    // in what the instrument needs to get its firmware running.
    const struct
    {
        const char* name;
        bool chooseNothing;
        bool bootloader;
        bool usePrimary;
    } cases[] {
        { "primary with nothing chosen", true, false, true },
        { "secondary with a row chosen", false, false, false },
        { "secondary, instrument in its bootloader", false, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh bench for each case, as the wizard leaves the list for good once it is skipped.
        WizardBench rig;
        auto identity = osprinIdentity();
        identity.bootloader = c.bootloader;
        rig.announceNew (identity);
        rig.takeSent();

        struct : Engine::Listener
        {
            void deviceConnected (Device*, const juce::String&, const juce::String&, bool) override { ++count; }
            int count = 0;
        } announcements;
        // Added after the first announcement, so the count holds only announcements caused by the
        // skip itself.
        rig.engine.listeners.push_back (&announcements);

        if (c.chooseNothing)
        {
            // Choice 1 is "Do not upgrade". Row 2 is the only outdated one, so nothing is left to
            // upload: the primary button turns into "Skip" and the secondary one, which would say
            // the same, goes blank.
            rig.osprin.rows[2]->choice = 1;
            rig.osprin.updateUpgradeCount();
            EXPECT_EQ (rig.osprin.getPrimaryButtonText(), juce::String ("Skip"));
            EXPECT_EQ (rig.osprin.getSecondaryButtonText(), juce::String());
        }

        const int changesBefore = rig.screen.changes;
        (c.usePrimary ? rig.osprin.primaryButtonClicked() : rig.osprin.secondaryButtonClicked());

        EXPECT_THAT (rig.screen.boxes, IsEmpty());
        EXPECT_EQ (rig.osprin.state, measuringState);
        EXPECT_EQ (rig.osprin.getCurrentStage(), 2);
        EXPECT_GT (rig.screen.changes, changesBefore);
        EXPECT_EQ (rig.osprin.getPrimaryButtonText(), juce::String());
        EXPECT_EQ (rig.osprin.getSecondaryButtonText(), juce::String ("Skip"));

        // "RUN" for an instrument in its bootloader; one running its firmware
        // is announced again, which leaves the wizard where it is.
        const auto sent = rig.takeSent();
        // Stops here when nothing was sent, because back() on an empty vector is undefined.
        ASSERT_FALSE (sent.empty());
        EXPECT_EQ (sent.back(), streamingOn());
        // In the bootloader case the run request comes first and streaming on last, two messages
        // in all. For running firmware the engine announces the device again and streaming on is
        // the only message.
        EXPECT_EQ (sent.size(), c.bootloader ? 2u : 1u);
        EXPECT_EQ (announcements.count, c.bootloader ? 0 : 1);
    }
}

TEST_F (OsprinWizardTest, UploadsGoInRowOrderAndTheBootloaderTakesTheSynthesiserWithIt)
{
    // The button counts what the user chose, not what is uploaded: rows 0, 1 and 4 give "Start
    // upgrades (3)" but four uploads, because the bootloader brings row 2 along. If row 2 is
    // chosen by itself, nothing is added.
    const struct
    {
        std::vector<int> chosen;
        const char* button;
        std::vector<int> uploaded;
    } cases[] {
        { { 0 }, "Start upgrade", { 0, 2 } },
        { { 2 }, "Start upgrade", { 2 } },
        { { 0, 1, 4 }, "Start upgrades (3)", { 0, 1, 2, 4 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("first chosen row " + juce::String (c.chosen.front()) + " of " + juce::String ((int) c.chosen.size()));
        WizardBench rig;
        auto& w = rig.osprin;
        // Every row is outdated here, so option 0 means "Upgrade" in all five and any combination
        // can be chosen.
        auto* device = rig.announceNew (outdatedOsprin());

        for (int i = 0; i < 5; ++i)
            w.rows[i]->choice = std::find (c.chosen.begin(), c.chosen.end(), i) != c.chosen.end() ? 0 : 1;

        // Setting a choice directly does not recount, so the count and the button text are brought
        // up to date by this call.
        w.updateUpgradeCount();
        EXPECT_EQ (w.getPrimaryButtonText(), juce::String (c.button));
        rig.takeSent();

        w.primaryButtonClicked();

        EXPECT_THAT (rig.screen.boxes, IsEmpty());
        EXPECT_EQ (w.state, uploadingState);
        EXPECT_EQ (w.getPrimaryButtonText(), juce::String());
        EXPECT_EQ (w.getSecondaryButtonText(), juce::String());

        // The engine is handed each row's image in turn, "BOOT" first each time.
        auto& record = rig.recordOf (device);
        std::vector<int> uploaded;

        // The wizard sets currentRow below zero when no upload is left. The limit of six, one more
        // than there are rows, ends the loop if it should keep handing out uploads.
        while (w.currentRow >= 0 && uploaded.size() < 6)
        {
            const auto& row = *w.rows[w.currentRow];
            uploaded.push_back (w.currentRow);
            EXPECT_EQ (record.imageData, row.image->getData());
            EXPECT_EQ (record.headerText, row.image->getHeader());
            // Only the bootloader's image asks for a restart after it; the record must be set
            // again for each row, or the flag of row 0 would carry over to row 2.
            EXPECT_EQ (record.restartAfter, row.isBootloader);
            EXPECT_EQ (record.stage, Engine::Connected);
            EXPECT_EQ (row.status, ImageRow::Connecting);

            // Stands in for the whole transfer. The report makes the wizard start the next row
            // inside the call, so for a chosen row 0 currentRow goes 0, 2, then below zero, and
            // the record is already filled for the next pass.
            record.stage = Engine::Completed;
            rig.engine.reportStage (record);
        }

        EXPECT_THAT (uploaded, ElementsAreArray (c.uploaded));
        EXPECT_EQ (w.state, uploadsDoneState);
        EXPECT_EQ (w.getCurrentStage(), 1);
        EXPECT_EQ (w.getPrimaryButtonText(), juce::String ("Next stage"));
        EXPECT_EQ (w.getSecondaryButtonText(), juce::String());
        EXPECT_THAT (rig.takeCommands(), IsEmpty());
    }
}

TEST_F (OsprinWizardTest, NextStageAfterTheUploadsClearsTheCalibrationAndSwitchesStreamingOn)
{
    auto* device = toUploadsDone();
    // Positions reach the calibration even before its stage. This one leaves something behind, so
    // that the zeros checked below prove a clearing and not just an untouched model.
    bench.receive (device, joystickPosition (4096, 2048));   // seen before the stage begins
    ASSERT_EQ (wizard.joystickCalibration.trailCount, 1);

    wizard.primaryButtonClicked();

    EXPECT_EQ (wizard.state, measuringState);
    EXPECT_FLOAT_EQ (wizard.joystickCalibration.right.maxValue, 0.0f);
    EXPECT_EQ (wizard.joystickCalibration.trailCount, 0);
    EXPECT_THAT (bench.takeCommands(), ElementsAre (streamingOn()));
}

//==============================================================================
TEST_F (OsprinWizardTest, ACompleteCalibrationOffersSavingWhichSendsTheSixValuesThenStreamingOff)
{
    auto* device = toJoystickStage();
    auto positions = completingPositions();
    const auto last = positions.back();
    // The last position is held back: 4 of full reach and 39 of rest leave the wizard measuring,
    // and the 40th at rest completes the calibration.
    positions.pop_back();
    bench.receiveAll (device, positions);
    EXPECT_EQ (wizard.state, measuringState);
    const int changesBefore = bench.screen.changes;
    const int repaintsBefore = bench.screen.repaints;

    bench.receive (device, last);

    EXPECT_EQ (wizard.state, completeState);
    // Counted exactly: completion asks for one full refresh, which brings the new buttons, and one
    // repaint for the position itself.
    EXPECT_EQ (bench.screen.changes, changesBefore + 1);
    EXPECT_EQ (bench.screen.repaints, repaintsBefore + 1);
    EXPECT_EQ (wizard.getCurrentStage(), 2);
    EXPECT_EQ (buttons(), Buttons ("Skip", "Save calibration"));

    // Positions go on reaching the model in state 5, and the state stays.
    bench.receive (device, joystickPosition (2048, 2048));
    EXPECT_EQ (wizard.state, completeState);
    // The trail is a ring of 40 places. This is the 45th position since the stage began, so the
    // index has gone round once and stands at 45 - 40 = 5, which shows that the position was taken
    // in.
    EXPECT_EQ (wizard.joystickCalibration.trailIndex, 5);
    EXPECT_THAT (bench.takeCommands(), IsEmpty());

    wizard.primaryButtonClicked();

    // Order matters here: the six values come first and streaming goes off last. Each value
    // travels as two 7-bit bytes, high part first, so 573 = 4 * 128 + 61 is sent as 0x04 0x3d and
    // 3523 = 27 * 128 + 67 as 0x1b 0x43.
    EXPECT_THAT (bench.takeCommands(), ElementsAreArray (concat ({ fullReachCalibration(), { streamingOff() } })));
    EXPECT_EQ (wizard.state, finishState);
    EXPECT_EQ (wizard.getCurrentStage(), 3);
    EXPECT_EQ (buttons(), Buttons ("", "Exit"));
}

TEST_F (OsprinWizardTest, SkippingTheJoystickStageSwitchesStreamingOffAndSavesNothing)
{
    // Runs once while measuring and once with a finished calibration on offer. In the second case
    // there are values that could be saved, and skipping must still send the one command only.
    for (bool complete : { false, true })
    {
        SCOPED_TRACE (complete ? "state 5" : "state 4");
        WizardBench rig;
        auto* device = rig.announceNew (osprinIdentity());
        rig.osprin.secondaryButtonClicked();

        if (complete)
            rig.receiveAll (device, completingPositions());

        rig.takeCommands();
        rig.osprin.secondaryButtonClicked();

        EXPECT_THAT (rig.takeCommands(), ElementsAre (streamingOff()));
        EXPECT_EQ (rig.osprin.state, finishState);
    }
}

TEST_F (OsprinWizardTest, MessagesOfAnotherInstrumentOrWithoutADeviceChangeNothing)
{
    auto* device = toJoystickStage();
    const auto positions = completingPositions();

    // Handed straight to the wizard, since the bench's own route would use the held device's name.
    // The positions are valid and would complete the calibration, so only the foreign serial can
    // be what turns them away.
    for (const auto& position : positions)
        wizard.sysexReceived ("OSP99999", "osprin", position);

    EXPECT_EQ (wizard.joystickCalibration.trailCount, 0);

    bench.lose (device);
    // Now the serial is the right one but the device is gone, so the wizard must check for a
    // device as well as for the serial.
    for (const auto& position : positions)
        wizard.sysexReceived ("OSP00042", "osprin", position);

    EXPECT_EQ (wizard.joystickCalibration.trailCount, 0);
    EXPECT_EQ (wizard.state, measuringState);

    // Short and non-system-exclusive messages are no positions.
    auto* back = bench.announceNew (osprinIdentity());
    // Three messages from the right instrument that must not be read as positions: a note, a
    // system-exclusive message with no content, and a position one data byte short, 9 bytes where
    // a whole one has 10.
    bench.receive (back, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    bench.receive (back, messageOf ({ 0xf0, 0xf7 }));
    bench.receive (back, messageOf ({ 0xf0, 0x00, 0x5e, 0x33, 0x40, 0x10, 0x00, 0x10, 0xf7 }));
    EXPECT_EQ (wizard.joystickCalibration.trailCount, 0);
    // Covers the whole test: none of the messages above, from any source, caused a repaint.
    EXPECT_EQ (bench.screen.repaints, 0);
}

TEST_F (OsprinWizardTest, StreamingAskedForWhileTheInstrumentIsAwayIsAskedAgainWhenItIsBack)
{
    auto* device = showList();
    bench.lose (device);
    // Called directly because the buttons ignore presses on a list whose instrument is away.
    wizard.skipUpgrades();   // what the list does once the instrument is away

    EXPECT_EQ (wizard.state, measuringState);
    // The wizard remembers that it wants the stream although there was no device to send the
    // command to; the return of the instrument is what gets it sent.
    EXPECT_TRUE (wizard.joystickStreaming);
    EXPECT_THAT (bench.takeSent(), IsEmpty());

    // Without this the stage could never complete: no positions would come.
    bench.announceNew (osprinIdentity());
    EXPECT_THAT (bench.takeSent(), ElementsAre (streamingOn()));
    EXPECT_EQ (wizard.state, measuringState);
}

//==============================================================================
TEST_F (OsprinWizardTest, TheFinishExitsInNormalModeAndOffersRunAgainInFactoryMode)
{
    toFinish();
    EXPECT_EQ (buttons(), Buttons ("", "Exit"));
    wizard.secondaryButtonClicked();   // hidden: nothing
    EXPECT_EQ (bench.exits, 0);
    wizard.primaryButtonClicked();
    EXPECT_EQ (bench.exits, 1);

    // Switched on in state 6, factory mode changes the buttons only.
    wizard.setFactoryMode (true);
    EXPECT_EQ (wizard.state, finishState);
    EXPECT_EQ (wizard.getCurrentStage(), 3);
    EXPECT_EQ (wizard.getNumStages(), 4);
    EXPECT_EQ (buttons(), Buttons ("Exit", "Run again"));
    wizard.secondaryButtonClicked();
    EXPECT_EQ (bench.exits, 2);
    EXPECT_THAT (bench.takeSent(), IsEmpty());
}

// Factory mode's way to the next unit: the wizard drops its instrument and its state but keeps the
// mode, so the next announcement starts at the list again, even with the same serial.
TEST_F (OsprinWizardTest, RunAgainLetsTheInstrumentGoAndShowsItsListAfreshWhenItIsBack)
{
    auto* device = toFinish();
    wizard.setFactoryMode (true);
    // Held across the click. The bench deletes a device only in lose(), so both the device and its
    // record can still be read after the wizard has let go of them.
    auto& record = bench.recordOf (device);
    // Given a stage other than Idle, so that the check for Idle below shows a change.
    record.stage = Engine::Completed;
    const int changesBefore = bench.screen.changes;

    wizard.primaryButtonClicked();

    EXPECT_FALSE (wizard.isActive());
    EXPECT_EQ (wizard.state, 0);
    EXPECT_EQ (deviceOf (wizard), nullptr);
    EXPECT_TRUE (device->gone);
    EXPECT_EQ (record.stage, Engine::Idle);
    EXPECT_GT (bench.screen.changes, changesBefore);
    EXPECT_EQ (bench.exits, 0);
    EXPECT_THAT (bench.takeSent(), IsEmpty());

    bench.announceNew (osprinIdentity());

    EXPECT_EQ (wizard.state, listState);
    ASSERT_EQ (bench.screen.boxes.size(), 5u);
    // The first row is up to date, and only factory mode offers to reload such a row. Seeing the
    // option here shows that the mode was still on when the new list was built.
    EXPECT_THAT (bench.screen.boxes[0].options, ElementsAre ("Up to date", "Reload firmware"));
    EXPECT_TRUE (wizard.factoryMode);
}

TEST_F (OsprinWizardTest, FactoryModeOnTheListBuildsItAgainWithReloadsAndLosesTheChoices)
{
    showList();
    // Turning down the only upgrade gives a state that the rebuilt list must not keep: the choice
    // returns to 0 and the count to 1.
    wizard.rows[2]->choice = 1;
    wizard.updateUpgradeCount();
    ASSERT_EQ (wizard.numToUpgrade, 0);
    const int changesBefore = bench.screen.changes;

    wizard.setFactoryMode (true);

    ASSERT_EQ (bench.screen.boxes.size(), 5u);
    EXPECT_THAT (bench.screen.boxes[0].options, ElementsAre ("Up to date", "Reload firmware"));
    // An outdated row keeps its usual two options in factory mode; the reload is offered for rows
    // that are already up to date.
    EXPECT_THAT (bench.screen.boxes[2].options, ElementsAre ("Upgrade", "Do not upgrade"));
    EXPECT_EQ (wizard.rows[2]->choice, 0);
    EXPECT_EQ (wizard.numToUpgrade, 1);
    EXPECT_EQ (wizard.state, listState);
    EXPECT_GT (bench.screen.changes, changesBefore);
    EXPECT_THAT (bench.takeSent(), IsEmpty());
}

TEST_F (OsprinWizardTest, AFailedCompatibilityCheckShowsTheErrorWithTheBoxesStillOnShow)
{
    auto identity = osprinIdentity();
    // Every other identity of this model here reports hardware "1"; the different number is what
    // makes the check fail.
    identity.hardware = "7";
    showList (identity);
    // The check is made when the stage is painted, not when the instrument is announced, so the
    // test needs something to paint on.
    juce::Image image (juce::Image::ARGB, 680, 512, true);
    juce::Graphics g (image);
    const int changesBefore = bench.screen.changes;

    wizard.paintStage (g);

    EXPECT_EQ (wizard.state, errorState);
    EXPECT_EQ (wizard.getCurrentStage(), -1);
    EXPECT_EQ (wizard.errorLines[0], juce::String ("This upgrader is not compatible with your firmware."));
    EXPECT_FALSE (wizard.errorLines[1].isEmpty());
    // Going into the error asks for one refresh, since the buttons change with the state.
    EXPECT_EQ (bench.screen.changes, changesBefore + 1);
    EXPECT_EQ (buttons(), Buttons ("", "Exit"));
    EXPECT_EQ (bench.screen.boxes.size(), 5u);

    wizard.paintStage (g);   // the error lines now
    wizard.primaryButtonClicked();
    EXPECT_EQ (bench.exits, 1);
    EXPECT_THAT (bench.takeSent(), IsEmpty());
}

TEST_F (OsprinWizardTest, AnUploadErrorFromInsideTheFirstUploadStaysOnShow)
{
    // An instrument already in its bootloader that never answers: the
    // engine reports its silence before the first upload call returns.
    auto identity = outdatedOsprin();
    identity.bootloader = true;
    showList (identity);

    // The bench's device only records what it is sent, so no answer can come. The error arrives
    // while this call is still running, and whatever the call does afterwards must not put the
    // uploading state back over it.
    wizard.primaryButtonClicked();

    EXPECT_EQ (wizard.state, errorState);
    EXPECT_EQ (wizard.errorLines[0], juce::String ("Could not re-establish a connection to the synth."));
    EXPECT_EQ (wizard.errorLines[1], juce::String ("Try running this upgrader again."));
    EXPECT_EQ (deviceOf (wizard), nullptr);
    EXPECT_EQ (buttons(), Buttons ("", "Exit"));
}

//==============================================================================
// Two models on one screen

TEST_F (OsprinWizardTest, TakingOrGivingUpTheSerialAsksForARefresh)
{
    toJoystickStage();
    int changes = bench.screen.changes;

    // The other model takes the screen. This wizard gives up its serial and device but keeps its
    // state, and that lets it carry on below when its own instrument returns.
    bench.announceNew (varkolianIdentity());
    EXPECT_FALSE (wizard.isActive());
    EXPECT_EQ (deviceOf (wizard), nullptr);
    EXPECT_EQ (wizard.state, measuringState);
    EXPECT_GT (bench.screen.changes, changes);

    // Its own instrument back while the wizard waits in the joystick stage:
    // it takes the screen again, so the buttons must be read again.
    changes = bench.screen.changes;
    bench.announceNew (osprinIdentity());
    EXPECT_TRUE (wizard.isActive());
    EXPECT_EQ (wizard.state, measuringState);
    EXPECT_GT (bench.screen.changes, changes);
}

// Checks both models through their common base, with an instrument that neither recognises.
TEST (ModelWizards, GivingTheSerialUpToAnInstrumentOfNeitherModelAsksForARefresh)
{
    // No other wizard takes such an instrument, so no other list's refresh
    // can stand in for this one: the screen would go on showing this wizard.
    for (const bool varkolian : { false, true })
    {
        SCOPED_TRACE (varkolian ? "Varkolian" : "Osprin");
        WizardBench rig;
        ModelWizard& wizard = varkolian ? (ModelWizard&) rig.varkolian : (ModelWizard&) rig.osprin;
        rig.announceNew (varkolian ? varkolianIdentity() : osprinIdentity());
        ASSERT_TRUE (wizard.isActive());
        const int changes = rig.screen.changes;

        rig.announceNew ({ "skylark", "SKY00003", "1", "m1.00\n" });

        EXPECT_FALSE (wizard.isActive());
        EXPECT_EQ (deviceOf (wizard), nullptr);
        // Exactly one more refresh, and it can only come from the wizard that gave up its serial,
        // as no other one took the instrument.
        EXPECT_EQ (rig.screen.changes, changes + 1);
    }
}

// Tries every combination of instrument held, moment and newcomer, 2 * 8 * 3 = 48, on a new bench
// each. During a run, or after one that failed, a newcomer must not displace the instrument; at
// other times it does.
TEST (ModelWizards, AWizardKeepsItsInstrumentThroughARunAndItsErrorAndTakesOneAnnouncedAtAnyOtherTime)
{
    // A state alone does not decide the outcome. Uploads done counts as part of the run only while
    // the instrument's return is awaited, and the error only if an upload failed, hence the two
    // flags beside it.
    const struct
    {
        const char* name;
        int state;
        bool awaitingReturn, uploadFailed;
        bool keeps;
    } states[] {
        { "the list", listState, false, false, false },
        { "uploading", uploadingState, false, false, true },
        { "uploads done, the instrument restarting after them", uploadsDoneState, true, false, true },
        { "uploads done, the instrument back", uploadsDoneState, false, false, false },
        { "the joystick stage", measuringState, false, false, false },
        { "the finish", finishState, false, false, false },
        { "the error that ended a run", errorState, false, true, true },
        { "the compatibility error", errorState, false, false, false },
    };

    // The instrument held names its serial, or, plugged in while in its
    // bootloader, names none and is held as the engine's "none". Nothing
    // then tells another Osprin from it, and the wizard takes one for its own.
    auto unnamedOsprin = osprinIdentity();
    unnamedOsprin.serial = {};
    unnamedOsprin.bootloader = true;

    const struct
    {
        const char* name;
        Identity identity;
    } heldInstruments[] {
        { "an Osprin with its serial", osprinIdentity() },
        { "an Osprin naming no serial", unnamedOsprin },
    };

    auto anotherOsprin = osprinIdentity();
    anotherOsprin.serial = "OSP00099";
    // With an unnamed instrument held, this newcomer has the same "none" for a serial, so serials
    // alone cannot tell the two apart. The device id has to keep it from being taken for the held
    // Osprin.
    auto unnamedVarkolian = varkolianIdentity();
    unnamedVarkolian.serial = {};

    const struct
    {
        const char* name;
        Identity identity;
        std::vector<Bytes> sent;   // by the wizards, this one keeping its instrument
    } newcomers[] {
        { "another Osprin", anotherOsprin, {} },
        // The Varkolian wizard shows its list, leaving pitch calibration.
        { "a Varkolian", varkolianIdentity(), { pitchLevel (0, 0) } },
        { "a Varkolian naming no serial", unnamedVarkolian, { pitchLevel (0, 0) } },
    };

    for (const auto& h : heldInstruments)
    {
        for (const auto& s : states)
        {
            for (const auto& n : newcomers)
            {
                SCOPED_TRACE (juce::String (n.name) + " announced in " + s.name + ", holding " + h.name);
                WizardBench rig;
                auto& wizard = rig.osprin;
                auto* held = rig.announceNew (h.identity);
                const auto heldSerial = wizard.serial;
                {
                    // The moment is set up by writing the fields directly instead of going through
                    // a run; state and awaitingReturnAfterRun are written under the wizard's lock.
                    const juce::ScopedLock sl (wizard.lock);
                    wizard.state = s.state;
                    wizard.awaitingReturnAfterRun = s.awaitingReturn;
                }
                wizard.uploadFailed = s.uploadFailed;
                rig.takeSent();

                auto* newcomer = rig.announceNew (n.identity);

                const bool osprin = n.identity.deviceId == "osprin";
                // True when the newcomer displaces the held instrument. While uploading with an
                // unnamed Osprin held, another Osprin is taken (its serial cannot be told from
                // "none"), but a Varkolian is not.
                const bool taken = ! s.keeps || (osprin && heldSerial == Engine::serialOfNoSerial);
                // Three outcomes: the held serial stays, an Osprin's replaces it, or, displaced by
                // the other model, the wizard is left with noSerial. That marks a wizard holding
                // nothing, unlike the engine's serialOfNoSerial, which marks an instrument that
                // named none.
                EXPECT_EQ (wizard.serial, ! taken ? heldSerial : osprin ? rig.recordOf (newcomer).serial : wizard.noSerial);
                EXPECT_EQ (deviceOf (wizard), ! taken ? held : osprin ? newcomer : nullptr);
                EXPECT_EQ (stateOf (wizard), s.state);

                if (! taken)
                {
                    EXPECT_EQ (rig.takeSent(), n.sent);

                    // The instrument it holds, back from a restart, it takes.
                    auto backInItsBootloader = h.identity;
                    backInItsBootloader.bootloader = true;
                    auto* back = rig.announceNew (backInItsBootloader);
                    EXPECT_EQ (wizard.serial, heldSerial);
                    EXPECT_EQ (deviceOf (wizard), back);
                }
            }
        }
    }
}

TEST_F (OsprinWizardTest, TheFactoryGestureRebuildsOnlyTheListOfTheWizardOnShow)
{
    // The Varkolian's list was on show when an Osprin was announced.
    bench.announceNew (varkolianIdentity());
    ASSERT_EQ (bench.varkolian.state, listState);
    showList();
    ASSERT_FALSE (bench.varkolian.isActive());
    // Kept to compare by address: a rebuilt list would hold new row objects even if their contents
    // were the same.
    const auto* varkolianRow = bench.varkolian.rows[1];

    // Both wizards get the gesture and both store the mode, but only the one on show may rebuild,
    // as the other has no claim to the screen's boxes.
    bench.varkolian.setFactoryMode (true);
    wizard.setFactoryMode (true);

    EXPECT_TRUE (bench.varkolian.factoryMode);
    EXPECT_EQ (bench.screen.boxesOf (wizard).size(), (size_t) wizard.rows.size());
    EXPECT_THAT (bench.screen.boxesOf (wizard)[0].options, ElementsAre ("Up to date", "Reload firmware"));

    // The Varkolian's list stays as it was built, boxes and rows.
    EXPECT_EQ (bench.varkolian.rows[1], varkolianRow);
    ASSERT_EQ (bench.screen.boxesOf (bench.varkolian).size(), 2u);
    EXPECT_THAT (bench.screen.boxesOf (bench.varkolian)[1].options, ElementsAre ("Up to date"));
    EXPECT_THAT (bench.takeSent(), IsEmpty());
}

TEST_F (OsprinWizardTest, AListGivenUpToAnotherModelIsBuiltAfreshFromTheInstrumentAnnouncedNext)
{
    showList();
    bench.announceNew (varkolianIdentity());
    ASSERT_EQ (bench.screen.boxesOf (bench.varkolian).size(), 2u);

    // A different serial and older versions, so that any row left over from the first list would
    // show, for instance as 0.15 in place of 0.14.
    auto next = outdatedOsprin();
    next.serial = "OSP00043";
    bench.announceNew (next);

    EXPECT_TRUE (wizard.isActive());
    EXPECT_EQ (wizard.state, listState);
    ASSERT_EQ (bench.screen.boxesOf (wizard).size(), 5u);
    EXPECT_THAT (bench.screen.boxesOf (wizard)[0].options, ElementsAre ("Upgrade", "Do not upgrade"));
    EXPECT_EQ (wizard.rows[0]->deviceVersion, juce::String ("0.14"));
    EXPECT_EQ (wizard.numToUpgrade, 5);
    EXPECT_EQ (buttons(), Buttons ("Skip", "Start upgrades (5)"));
}

TEST_F (OsprinWizardTest, WhileTheInstrumentIsAwayTheListHidesItsButtonsAndWaitsForItsReturn)
{
    auto* device = showList();
    const int changesBefore = bench.screen.changes;

    bench.lose (device);

    EXPECT_TRUE (wizard.isActive());
    EXPECT_EQ (wizard.state, listState);
    EXPECT_GT (bench.screen.changes, changesBefore);
    EXPECT_EQ (buttons(), Buttons ("", ""));

    // Neither a press (Return, Escape) nor the factory gesture acts on a
    // list with no instrument to read or upload to.
    wizard.primaryButtonClicked();
    wizard.secondaryButtonClicked();
    wizard.setFactoryMode (true);
    EXPECT_EQ (wizard.state, listState);
    EXPECT_EQ (wizard.currentRow, -1);
    // Still the version read before the loss, so the factory gesture did not rebuild the list
    // while there was no instrument to read.
    EXPECT_EQ (wizard.rows[0]->deviceVersion, juce::String ("0.15"));
    EXPECT_THAT (bench.takeSent(), IsEmpty());

    bench.announceNew (outdatedOsprin());

    EXPECT_EQ (wizard.state, listState);
    EXPECT_EQ (wizard.rows[0]->deviceVersion, juce::String ("0.14"));
    // The mode was switched on while the instrument was away and takes effect now, when its return
    // builds the list.
    EXPECT_TRUE (wizard.rows[0]->reloadAllowed);
    EXPECT_EQ (bench.screen.boxes.size(), 5u);
    EXPECT_EQ (buttons(), Buttons ("Skip", "Start upgrades (5)"));
}

// Numbers outside the four names give an empty text, including -1, which getCurrentStage returns
// in the error state.
TEST_F (OsprinWizardTest, StageNamesAreTheSameFourInEitherMode)
{
    for (bool factory : { false, true })
    {
        wizard.setFactoryMode (factory);
        EXPECT_EQ (wizard.getNumStages(), 4);
        EXPECT_EQ (wizard.getStageName (1), juce::String ("Upgrade firmware"));
        EXPECT_EQ (wizard.getStageName (3), juce::String ("Finish"));
        EXPECT_EQ (wizard.getStageName (4), juce::String());
        EXPECT_EQ (wizard.getStageName (-1), juce::String());
    }
}

//==============================================================================
TEST (OsprinSession, AUserUpgradesTheBootloaderWithTheSynthesiserAndCalibratesTheJoystick)
{
    InstrumentSettings settings;
    // The bootloader and the synthesiser are behind the carried versions and the other three match
    // them, which makes two upgrades.
    settings.versions = { { 'b', "0.14 (01 Jan 2025)" }, { 'm', "2.01 (01 Jan 2025)" }, { 'k', "1.05 (29 Aug 2025)" },
                          { 's', "1.04 (29 Aug 2025)" }, { 'w', "1.02 (29 Aug 2025)" } };
    auto session = std::make_unique<Session> (settings);
    auto& wizard = session->osprin;
    auto& instrument = session->instrument;

    instrument.plugIn();
    ASSERT_TRUE (session->runUntil ([&] { return stateOf (wizard) == listState; }));
    EXPECT_EQ (wizard.rows[0]->deviceVersion, juce::String ("0.14"));
    EXPECT_EQ (wizard.rows[2]->deviceVersion, juce::String ("2.01"));
    EXPECT_EQ (wizard.getPrimaryButtonText(), juce::String ("Start upgrades (2)"));

    // The bootloader alone is chosen; the synthesiser follows it.
    session->screen.boxes.clear();
    wizard.rows[2]->choice = 1;
    wizard.updateUpgradeCount();
    wizard.primaryButtonClicked();
    EXPECT_EQ (stateOf (wizard), uploadingState);

    // Uploads done can be reached while the instrument is still restarting. Waiting also for a
    // held device that is out of its bootloader makes sure there is firmware to answer the next
    // stage's streaming command.
    ASSERT_TRUE (session->runUntil ([&] {
        auto* held = deviceOf (wizard);
        return stateOf (wizard) == uploadsDoneState && held != nullptr && ! held->isBootloader;
    })) << "state " << stateOf (wizard) << ": " << wizard.errorLines[0];
    EXPECT_EQ (session->imageReceived (0), bytesOf (wizard.bootloaderImage));
    EXPECT_EQ (session->imageReceived (1), bytesOf (wizard.mainImage));
    // No third image came, so the bootloader brought along the synthesiser and nothing else.
    EXPECT_TRUE (session->imageReceived (2).empty());

    std::vector<juce::String> requests;
    for (const auto& request : instrument.receivedRequests())
        if (request != "INFO")
            requests.push_back (request);

    // The instrument is sent to its bootloader once for both images; each image then has its own
    // READY and RUN. INFO requests are left out above, so only those belonging to the uploads are
    // compared.
    EXPECT_THAT (requests, ElementsAre ("BOOT", "READY", "RUN", "READY", "RUN"));
    // The two uploaded rows end with status 5. The other three keep 0, the sign that they were not
    // part of the run.
    EXPECT_THAT (std::vector<int> ({ wizard.rows[0]->status, wizard.rows[1]->status, wizard.rows[2]->status,
                                     wizard.rows[3]->status, wizard.rows[4]->status }),
                 ElementsAre (5, 0, 5, 0, 0));
    EXPECT_THAT (session->screen.boxes, IsEmpty());

    wizard.primaryButtonClicked();   // "Next stage"
    ASSERT_TRUE (instrument.waitFor ([&] { return stateOf (wizard) == completeState; }, 20000));
    EXPECT_EQ (wizard.getPrimaryButtonText(), juce::String ("Save calibration"));

    wizard.primaryButtonClicked();
    EXPECT_EQ (stateOf (wizard), finishState);
    // Waits until the instrument has acted on the last command; only then is its list of received
    // commands complete enough to count.
    ASSERT_TRUE (instrument.waitFor ([&] { return ! instrument.isStreaming(); }));

    const auto commands = instrument.makerCommands();
    // One to switch streaming on, six calibration values and one to switch it off.
    ASSERT_EQ (commands.size(), 8u);
    EXPECT_EQ (commands.front(), streamingOn());
    EXPECT_EQ (commands.back(), streamingOff());

    for (int i = 0; i < 6; ++i)
    {
        const auto& value = commands[(size_t) (1 + i)];
        ASSERT_EQ (value.size(), 9u);
        // The sixth byte numbers the value, from 0x10 for the first to 0x15 for the last, so this
        // checks that all six arrived in order.
        EXPECT_EQ (value[5], 0x10 + i);
    }

    wizard.primaryButtonClicked();   // "Exit"
    EXPECT_EQ (session->exits, 1);
}
