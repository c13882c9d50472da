/*
 * Drives a VarkolianWizard from the firmware list through uploads, joystick calibration, the two
 * pitch stages and the finish, and checks its state, stage number, button texts and outgoing
 * commands. The fixture tests inject announcements and replies by hand, while the VarkolianSession
 * tests run the wizard against a simulated instrument and wait for conditions. Taking the commands
 * also empties the record, so a test discards what its setup sent before the step it measures.
 * Factory mode decides whether the joystick stage leads to the pitch stages, and levels reported
 * by the instrument replace the middle level, 64.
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
// States shared by the model wizards come from ModelWizard, the pitch, finish and error states
// from VarkolianWizard. A wizard that holds no instrument is in state 0, which has no alias here.
constexpr int listState = ModelWizard::firmwareListState;
constexpr int uploadsDoneState = ModelWizard::uploadsDoneState;
constexpr int measuringState = ModelWizard::joystickMeasuringState;
constexpr int completeState = ModelWizard::joystickCompleteState;
constexpr int pitch2VState = VarkolianWizard::pitch2VState;
constexpr int pitch5VState = VarkolianWizard::pitch5VState;
constexpr int finishState = VarkolianWizard::finishState;
constexpr int errorState = VarkolianWizard::errorState;

// The notes lie 36 semitones apart for a difference of 3 V, so 12 semitones go to the volt. A
// pitch level command carries one of them with the level; note 0 with level 0 leaves pitch
// calibration.
constexpr juce::uint8 note2V = 36, note5V = 72;
} // namespace

class VarkolianWizardTest : public ModelWizardTest<VarkolianWizard>
{
public:
    /** Factory mode, the levels the instrument stored reported, and the
        2 V stage entered. */
    Device* toPitch2V (juce::uint8 stored2V = 60, juce::uint8 stored5V = 100)
    {
        // Factory mode has to be on before the joystick stage is skipped, because in normal mode
        // "Skip" goes to the finish instead.
        wizard.setFactoryMode (true);
        auto* device = toJoystickStage();
        // The reply has to arrive before the 2 V stage is entered, since entering it sends the
        // level known at that moment.
        bench.receive (device, storedLevelsReply (stored2V, stored5V));
        wizard.secondaryButtonClicked();
        EXPECT_EQ (wizard.state, pitch2VState);
        // Drops the commands of the walk, so that the caller's next takeCommands() holds its own
        // steps alone.
        bench.takeCommands();
        return device;
    }

    /** What the main component does when the slider moves in a pitch stage. */
    void moveSlider (juce::uint8 value)
    {
        // The level and its command belong together under the wizard's lock, as replies from the
        // input side write the same levels. In a state other than the two pitch stages the call
        // does nothing.
        const juce::ScopedLock sl (wizard.lock);

        if (wizard.state == pitch2VState)
        {
            wizard.level2V = value;
            wizard.sendPitchLevel (note2V, value);
        }
        else if (wizard.state == pitch5VState)
        {
            wizard.level5V = value;
            wizard.sendPitchLevel (note5V, value);
        }
    }
};

//==============================================================================
TEST_F (VarkolianWizardTest, AnAnnouncedVarkolianShowsItsTwoRowsAndLeavesPitchCalibration)
{
    bench.announceNew (varkolianIdentity ("b1.01\nm1.10\n"));

    EXPECT_TRUE (wizard.isActive());
    EXPECT_EQ (wizard.state, listState);
    EXPECT_EQ (wizard.getCurrentStage(), 1);
    // An assertion that stops the test, because the lines below index both rows.
    ASSERT_EQ (wizard.rows.size(), 2);
    EXPECT_EQ (wizard.rows[0]->name, juce::String ("Bootloader"));
    EXPECT_TRUE (wizard.rows[0]->isBootloader);
    EXPECT_EQ (wizard.rows[1]->name, juce::String ("Main firmware"));
    EXPECT_EQ (wizard.rows[1]->deviceVersion, juce::String ("1.10"));
    EXPECT_FALSE (wizard.rows[1]->isBootloader);

    ASSERT_EQ (bench.screen.boxes.size(), 2u);
    // The boxes share x = 512 and stand 64 pixels apart, the bootloader's above the main
    // firmware's.
    EXPECT_EQ (std::make_pair (bench.screen.boxes[0].x, bench.screen.boxes[0].y), std::make_pair (512, 92));
    EXPECT_EQ (std::make_pair (bench.screen.boxes[1].x, bench.screen.boxes[1].y), std::make_pair (512, 156));
    // Buttons takes the secondary text first, then the primary. The count is 2 because both
    // reported versions, 1.01 and 1.10, are older than the images offered.
    EXPECT_EQ (buttons(), Buttons ("Skip", "Start upgrades (2)"));

    EXPECT_THAT (bench.takeCommands(), ElementsAre (pitchLevel (0, 0)));
}

// The accepted id is "varkolin", as in varkolianSettings(). Two of the ids here differ from it by
// case alone and one by a single extra letter, so a comparison that ignores case or accepts near
// matches fails.
TEST_F (VarkolianWizardTest, OnlyTheExactDeviceIdTakesTheWizard)
{
    for (const char* deviceId : { "Varkolin", "VARKOLIN", "varkolian", "osprin" })
    {
        SCOPED_TRACE (deviceId);
        auto identity = varkolianIdentity();
        identity.deviceId = deviceId;
        // A serial of its own makes each announcement a different instrument, so no pass depends
        // on the one before.
        identity.serial = juce::String ("S-") + deviceId;

        bench.announceNew (identity);

        EXPECT_FALSE (wizard.isActive());
        EXPECT_EQ (wizard.state, 0);
        EXPECT_EQ (wizard.rows.size(), 0);
    }

    // Checked after the loop, so a command sent for one of the four ids would show up here.
    EXPECT_THAT (bench.takeCommands(), IsEmpty());
}

TEST_F (VarkolianWizardTest, EnteringTheJoystickStageAsksForTheStoredLevelsBeforeStreaming)
{
    for (bool afterUploads : { false, true })
    {
        SCOPED_TRACE (afterUploads ? "Next stage" : "Skip");
        // A fresh bench for each road, since the fixture's wizard would still be in the joystick
        // stage on the second pass.
        WizardBench rig;
        auto& w = rig.varkolian;
        auto* device = rig.announceNew (varkolianIdentity ("b1.01\nm1.10\n"));
        // This position comes in while the list is still showing. The trail count of 0 checked
        // below shows that it leaves no point in the trail of the stage entered later.
        rig.receive (device, joystickPosition (4096, 2048));

        if (afterUploads)
        {
            // For a row with a newer image, choice 0 means upgrade and choice 1 leaves it out, so
            // the main firmware alone is uploaded here.
            w.rows[0]->choice = 1;
            w.updateUpgradeCount();
            w.primaryButtonClicked();
            // The upload is not played out: the record is marked as completed by hand and
            // reported, which is enough to bring the wizard to the end of the uploads.
            auto& record = rig.recordOf (device);
            record.stage = Engine::Completed;
            rig.engine.reportStage (record);
            ASSERT_EQ (w.state, uploadsDoneState);
            EXPECT_EQ (w.getPrimaryButtonText(), juce::String ("Next stage"));
            rig.takeCommands();
            w.primaryButtonClicked();
        }
        else
        {
            rig.takeCommands();
            w.secondaryButtonClicked();
        }

        EXPECT_EQ (w.state, measuringState);
        EXPECT_EQ (w.getCurrentStage(), 2);
        EXPECT_EQ (w.joystickCalibration.trailCount, 0);
        // The order counts: the stored levels are requested first, then the stream is switched on,
        // and the message that leaves pitch calibration comes last.
        EXPECT_THAT (rig.takeCommands(), ElementsAre (storedLevelsRequest(), streamingOn(), pitchLevel (0, 0)));
    }
}

// No button is pressed here. The state changes while a received position is being handled, so the
// command has to go out from that path too.
TEST_F (VarkolianWizardTest, TheCompletingPositionLeavesPitchCalibrationFromTheInputSide)
{
    auto* device = toJoystickStage();
    const int changesBefore = bench.screen.changes;

    bench.receiveAll (device, completingPositions());

    EXPECT_EQ (wizard.state, completeState);
    // Several positions come in, but the screen is told of a change once, at the one that
    // completes the measurement.
    EXPECT_EQ (bench.screen.changes, changesBefore + 1);
    EXPECT_THAT (bench.takeCommands(), ElementsAre (pitchLevel (0, 0)));
    EXPECT_EQ (buttons(), Buttons ("Skip", "Save calibration"));
}

TEST_F (VarkolianWizardTest, LeavingTheJoystickStageGoesToThePitchStagesOnlyInFactoryMode)
{
    const struct
    {
        // Stage 3 stands in all four rows but means different things: "Finish" in the normal list
        // and "Calibrate 2V pitch" in the factory list. "Save calibration" adds the calibration
        // values ahead of the command that stops the stream; "Skip" leaves them out.
        const char* name;
        bool factory;
        bool save;
        std::vector<Bytes> sent;
        int state;
        int stage;
        Buttons buttons;
    } cases[] {
        { "normal, Skip", false, false, { streamingOff(), pitchLevel (0, 0) }, finishState, 3, { "", "Exit" } },
        { "normal, Save calibration", false, true,
          concat ({ fullReachCalibration(), { streamingOff(), pitchLevel (0, 0) } }), finishState, 3, { "", "Exit" } },
        { "factory, Skip", true, false, { streamingOff(), pitchLevel (note2V, 50) }, pitch2VState, 3,
          { "Skip", "Save 2V level" } },
        { "factory, Save calibration", true, true,
          concat ({ fullReachCalibration(), { streamingOff(), pitchLevel (note2V, 50) } }), pitch2VState, 3,
          { "Skip", "Save 2V level" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WizardBench rig;
        auto& w = rig.varkolian;
        w.setFactoryMode (c.factory);
        auto* device = rig.announceNew (varkolianIdentity());
        w.secondaryButtonClicked();
        // Gives the levels before the stage is left; the factory rows then expect 50, the stored 2
        // V level, as the first level sent.
        rig.receive (device, storedLevelsReply (50, 90));
        // The "Skip" rows complete the measurement as well, which shows that a finished
        // calibration is still not sent unless it is saved.
        rig.receiveAll (device, completingPositions());
        ASSERT_EQ (w.state, completeState);
        rig.takeCommands();

        (c.save ? w.primaryButtonClicked() : w.secondaryButtonClicked());

        EXPECT_THAT (rig.takeCommands(), ElementsAreArray (c.sent));
        EXPECT_EQ (w.state, c.state);
        EXPECT_EQ (w.getCurrentStage(), c.stage);
        EXPECT_EQ (Buttons (w.getSecondaryButtonText(), w.getPrimaryButtonText()), c.buttons);
    }
}

//==============================================================================
TEST_F (VarkolianWizardTest, EachPitchStageMovesOnWithTheSliderLevelOrPutsBackTheStoredOne)
{
    const struct
    {
        // The stored levels are 60 and 100, the slider's 10 and 120. Saving sends no level for its
        // own note, because the slider's moves already did. Skipping first sends the stored level
        // again. Both ways then send what the next state needs: 120 on entering the 5 V stage, or
        // the message that leaves pitch calibration.
        const char* name;
        int from;
        bool skip;
        std::vector<Bytes> sent;
        int state;
        int stage;
    } cases[] {
        { "Save 2V level", pitch2VState, false, { pitchLevel (note5V, 120) }, pitch5VState, 4 },
        { "Skip at 2 V", pitch2VState, true, { pitchLevel (note2V, 60), pitchLevel (note5V, 120) }, pitch5VState, 4 },
        { "Save 5V level", pitch5VState, false, { pitchLevel (0, 0) }, finishState, 5 },
        { "Skip at 5 V", pitch5VState, true, { pitchLevel (note5V, 100), pitchLevel (0, 0) }, finishState, 5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WizardBench rig;
        auto& w = rig.varkolian;
        w.setFactoryMode (true);
        auto* device = rig.announceNew (varkolianIdentity());
        w.secondaryButtonClicked();
        rig.receive (device, storedLevelsReply (60, 100));
        w.secondaryButtonClicked();
        {
            // The levels are set without sending them, so the commands taken below come from the
            // button alone.
            const juce::ScopedLock sl (w.lock);
            w.level2V = 10;
            w.level5V = 120;
        }

        // Saving at 2 V leads to the 5 V stage and leaves level5V at 120.
        if (c.from == pitch5VState)
            w.primaryButtonClicked();

        ASSERT_EQ (w.state, c.from);
        EXPECT_EQ (w.getSecondaryButtonText(), juce::String ("Skip"));
        rig.takeCommands();

        (c.skip ? w.secondaryButtonClicked() : w.primaryButtonClicked());

        EXPECT_THAT (rig.takeCommands(), ElementsAreArray (c.sent));
        EXPECT_EQ (w.state, c.state);
        EXPECT_EQ (w.getCurrentStage(), c.stage);
    }
}

// Without a reply the stored levels keep their starting value of 64, the middle of 0 to 127, and
// "Skip" falls back on that.
TEST_F (VarkolianWizardTest, SkippingThe2VStageWithNoStoredLevelsReportedSendsTheMiddleLevel)
{
    wizard.setFactoryMode (true);
    toJoystickStage();
    wizard.secondaryButtonClicked();
    moveSlider (80);
    // Looks at the last command, since those of leaving the joystick stage and entering the 2 V
    // stage come before it.
    EXPECT_EQ (bench.takeCommands().back(), pitchLevel (note2V, 80));

    wizard.secondaryButtonClicked();

    EXPECT_THAT (bench.takeCommands(), ElementsAre (pitchLevel (note2V, 64), pitchLevel (note5V, 64)));
    // "Skip" also takes the wizard's own level back from 80 to 64, so that the slider and the
    // instrument agree.
    EXPECT_EQ (wizard.level2V, 64);
}

TEST_F (VarkolianWizardTest, AnInstrumentBackInTheCalibrationStagesIsAskedAgainForWhatTheyAwait)
{
    // Its requests may have gone to ports already gone: the stored levels in
    // every calibration stage, the stream in the joystick stage.
    const struct
    {
        const char* name;
        int state;
        std::vector<Bytes> sentOnReturn;
    } cases[] {
        { "joystick measuring", measuringState, { storedLevelsRequest(), streamingOn() } },
        { "joystick complete", completeState, { storedLevelsRequest(), streamingOn() } },
        { "2 V pitch", pitch2VState, { storedLevelsRequest() } },
        { "5 V pitch", pitch5VState, { storedLevelsRequest() } },
        { "finish", finishState, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WizardBench rig;
        auto& w = rig.varkolian;
        w.setFactoryMode (true);
        auto* device = rig.announceNew (varkolianIdentity());
        w.secondaryButtonClicked();   // the joystick stage

        // "Skip" leads from measuring (4) straight to the 2 V stage (6), so the complete state (5)
        // is reached by positions alone.
        if (c.state == completeState)
            rig.receiveAll (device, completingPositions());

        // "Skip" goes on from state to state: 4, 6, 7, then 8.
        while (w.state != c.state && w.state != finishState)
            w.secondaryButtonClicked();

        // The loop above also ends at the finish, so a state that "Skip" passes by fails here
        // instead of looping forever.
        ASSERT_EQ (w.state, c.state);
        rig.lose (device);
        // Empties the record, so what is read after the return was sent because of the return.
        rig.takeSent();

        rig.announceNew (varkolianIdentity());
        EXPECT_EQ (rig.takeSent(), c.sentOnReturn);
        // Losing the instrument and finding it again leaves the wizard in the stage where it was.
        EXPECT_EQ (w.state, c.state);
    }
}

TEST_F (VarkolianWizardTest, StoredLevelsAreTakenFromAFullReplyAsSevenBitValues)
{
    const struct
    {
        // The filler sets the length of the body: 12 bytes make 18, the shortest reply accepted,
        // and 11 make 17, which is ignored as a whole, leaving both levels at 64. Extra bytes at
        // the end do no harm. The top bit is dropped from each level: 0xc5 becomes 0x45 and 0xff
        // becomes 0x7f.
        const char* name;
        int filler, trailing;
        juce::uint8 level2V, level5V;
        juce::uint8 expected2V, expected5V;
    } cases[] {
        { "17 body bytes", 11, 0, 30, 90, 64, 64 },
        { "18 body bytes", 12, 0, 30, 90, 30, 90 },
        { "longer reply", 12, 5, 30, 90, 30, 90 },
        { "bytes above 7F", 12, 0, 0xc5, 0xff, 0x45, 0x7f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        WizardBench rig;
        auto& w = rig.varkolian;
        w.setFactoryMode (true);
        auto* device = rig.announceNew (varkolianIdentity());
        w.secondaryButtonClicked();
        // Goes on to the 2 V stage before the reply, so the levels arrive while the slider is
        // already in use.
        w.secondaryButtonClicked();
        ASSERT_EQ (w.state, pitch2VState);
        // Sums the three kinds of screen call, so one comparison after the reply shows that none
        // was made.
        const int calls = rig.screen.changes + rig.screen.repaints + rig.screen.controlRepaints;

        rig.receive (device, storedLevelsReply (c.level2V, c.level5V, c.filler, c.trailing));

        EXPECT_EQ (w.level2V, c.expected2V);
        EXPECT_EQ (w.deviceLevel2V, c.expected2V);
        EXPECT_EQ (w.level5V, c.expected5V);
        EXPECT_EQ (w.deviceLevel5V, c.expected5V);
        EXPECT_EQ (rig.screen.changes + rig.screen.repaints + rig.screen.controlRepaints, calls);   // the slider follows at its next refresh

        // Put back by "Skip", the stored levels go out as data bytes.
        rig.takeCommands();
        // The first "Skip" puts back the 2 V level and enters the 5 V stage, which sends the 5 V
        // level. The second sends that level again and then leaves pitch calibration, hence the 5
        // V level twice below.
        w.secondaryButtonClicked();
        w.secondaryButtonClicked();
        EXPECT_THAT (rig.takeCommands(), ElementsAre (pitchLevel (note2V, c.expected2V), pitchLevel (note5V, c.expected5V),
                                                     pitchLevel (note5V, c.expected5V), pitchLevel (0, 0)));
    }
}

// Covers both ends of the range, 0 and 127. The 100 between the moves is the stored 5 V level,
// sent on entering that stage, and the last move goes to the 5 V note because moveSlider() follows
// the state.
TEST_F (VarkolianWizardTest, TheSliderLevelsGoOutAsTheyMove)
{
    toPitch2V();
    moveSlider (0);
    moveSlider (127);
    wizard.primaryButtonClicked();
    moveSlider (65);

    EXPECT_THAT (bench.takeCommands(), ElementsAre (pitchLevel (note2V, 0), pitchLevel (note2V, 127),
                                                   pitchLevel (note5V, 100), pitchLevel (note5V, 65)));
}

//==============================================================================
TEST_F (VarkolianWizardTest, TheFinishFollowsFactoryModeWhenItIsSwitchedOnThere)
{
    // Factory mode is still off, so skipping the joystick stage ends at the finish, stage 3.
    toJoystickStage();
    wizard.secondaryButtonClicked();
    ASSERT_EQ (wizard.state, finishState);
    EXPECT_EQ (wizard.getCurrentStage(), 3);
    EXPECT_EQ (buttons(), Buttons ("", "Exit"));
    bench.takeCommands();

    wizard.setFactoryMode (true);

    EXPECT_EQ (wizard.state, finishState);
    // The two pitch stages now stand before the finish in the list, which moves it from 3 to 5
    // while the state stays the same.
    EXPECT_EQ (wizard.getCurrentStage(), 5);
    EXPECT_EQ (wizard.getStageName (5), juce::String ("Finish"));
    // "Exit" moves to the secondary button, as the primary one now offers another run. The exit is
    // therefore pressed with the secondary button below.
    EXPECT_EQ (buttons(), Buttons ("Exit", "Run again"));
    EXPECT_THAT (bench.takeSent(), IsEmpty());

    wizard.secondaryButtonClicked();
    EXPECT_EQ (bench.exits, 1);
}

// Asks for seven names in both modes, so indexes past the last stage are covered: they give an
// empty name. Stage 1 also changes its name with the mode.
TEST_F (VarkolianWizardTest, StageListsFollowFactoryMode)
{
    const struct
    {
        bool factory;
        int count;
        const char* names[7];
    } cases[] {
        { false, 4, { "Connect", "Upgrade firmware", "Calibrate joystick", "Finish", "", "", "" } },
        { true, 6,
          { "Connect", "Check firmware", "Calibrate joystick", "Calibrate 2V pitch", "Calibrate 5V pitch", "Finish", "" } },
    };

    for (const auto& c : cases)
    {
        wizard.setFactoryMode (c.factory);
        EXPECT_EQ (wizard.getNumStages(), c.count);

        for (int i = 0; i < 7; ++i)
            EXPECT_EQ (wizard.getStageName (i), juce::String (c.names[i])) << "stage " << i;
    }
}

TEST_F (VarkolianWizardTest, RunAgainStartsOverWithTheMiddleLevels)
{
    // Stored levels of 20 and 110 and a slider at 30 all differ from 64, so a level left over from
    // the first run would show.
    auto* device = toPitch2V (20, 110);
    moveSlider (30);
    wizard.primaryButtonClicked();
    wizard.primaryButtonClicked();
    ASSERT_EQ (wizard.state, finishState);
    bench.takeCommands();

    wizard.primaryButtonClicked();

    EXPECT_FALSE (wizard.isActive());
    EXPECT_EQ (wizard.state, 0);
    // The wizard gives the instrument up as gone, though nothing reported it lost, so the next
    // announcement starts a new run.
    EXPECT_TRUE (device->gone);
    EXPECT_EQ (bench.exits, 0);
    // The stored levels are reset along with the slider's; otherwise "Skip" could send one
    // instrument's levels to the next.
    EXPECT_THAT (std::vector<int> ({ wizard.level2V, wizard.level5V, wizard.deviceLevel2V, wizard.deviceLevel5V }),
                 ElementsAre (64, 64, 64, 64));
    EXPECT_THAT (bench.takeSent(), IsEmpty());

    bench.announceNew (varkolianIdentity());
    EXPECT_EQ (wizard.state, listState);
    // Factory mode outlasts the new start: "Reload firmware" is offered for an up-to-date row in
    // that mode and not in normal mode.
    EXPECT_THAT (bench.screen.boxes[1].options, ElementsAre ("Up to date", "Reload firmware"));
}

// The message that leaves pitch calibration belongs to the arrival of an instrument on the list.
// Rebuilding the boxes for the new mode must replace them, still two, and send nothing.
TEST_F (VarkolianWizardTest, FactoryModeOnTheListRebuildsItWithoutLeavingPitchCalibrationAgain)
{
    showList();
    ASSERT_EQ (bench.screen.boxes.size(), 2u);
    EXPECT_THAT (bench.screen.boxes[1].options, ElementsAre ("Up to date"));

    wizard.setFactoryMode (true);

    EXPECT_EQ (wizard.state, listState);
    ASSERT_EQ (bench.screen.boxes.size(), 2u);
    EXPECT_THAT (bench.screen.boxes[1].options, ElementsAre ("Up to date", "Reload firmware"));
    EXPECT_EQ (wizard.getStageName (1), juce::String ("Check firmware"));
    EXPECT_THAT (bench.takeCommands(), IsEmpty());
}

TEST_F (VarkolianWizardTest, AFailedCompatibilityCheckEntersTheErrorState)
{
    auto identity = varkolianIdentity();
    // The simulated instrument of the sessions below reports hardware "2"; this one value is what
    // makes the check fail.
    identity.hardware = "1";
    showList (identity);
    // An image in memory lets the stage be painted without a window.
    juce::Image image (juce::Image::ARGB, 680, 512, true);
    juce::Graphics g (image);

    wizard.paintStage (g);

    EXPECT_EQ (wizard.state, errorState);
    // The error state belongs to no stage in the list, so the stage number is -1.
    EXPECT_EQ (wizard.getCurrentStage(), -1);
    EXPECT_EQ (wizard.errorLines[0], juce::String ("This upgrader is not compatible with your firmware."));
    EXPECT_EQ (buttons(), Buttons ("", "Exit"));
    EXPECT_EQ (bench.screen.boxes.size(), 2u);
    wizard.primaryButtonClicked();
    EXPECT_EQ (bench.exits, 1);
}

//==============================================================================
// Sessions with a simulated Varkolian, found by the scanner

namespace
{
// Both versions are older than the images: a session takes the bootloader from 1.01 to 1.02 and
// the main firmware from 1.10 to 1.11. The date in brackets is part of what the instrument
// reports, and the wizard's rows show the number alone.
InstrumentSettings varkolianSettings()
{
    InstrumentSettings settings;
    settings.deviceId = "varkolin";
    settings.portName = "Orvel Varkolian";
    settings.serial = "VRK00007";
    settings.hardware = "2";
    settings.versions = { { 'b', "1.01 (2021-05-05)" }, { 'm', "1.10 (2022-01-01)" } };
    settings.updatedBootloaderVersion = "1.02 (2022-10-02)";
    return settings;
}

bool isCalibrationValue (const Bytes& command, int index)
{
    // The size is tested first, so the indexing below stays in range. Byte 5 carries the number of
    // the value, 0x12 for index 2. The last two tests bound the value's bytes to five and seven
    // bits without fixing the value itself.
    return command.size() == 9 && isMakerCommand (command) && command[4] == 0x00 && command[5] == 0x10 + index
        && command[6] <= 0x1f && command[7] <= 0x7f;
}
} // namespace

TEST (VarkolianSession, AFactorySessionUpgradesCalibratesBothPitchLevelsAndRunsAgain)
{
    auto session = std::make_unique<Session> (varkolianSettings());
    auto& wizard = session->varkolian;
    auto& instrument = session->instrument;

    instrument.plugIn();
    ASSERT_TRUE (session->runUntil ([&] { return stateOf (wizard) == listState; }));
    EXPECT_EQ (wizard.rows[0]->deviceVersion, juce::String ("1.01"));
    EXPECT_EQ (wizard.rows[1]->deviceVersion, juce::String ("1.10"));

    // The gesture on the list: the boxes are built again, both rows newer.
    session->varkolian.setFactoryMode (true);
    session->osprin.setFactoryMode (true);
    ASSERT_EQ (session->screen.boxes.size(), 2u);
    EXPECT_EQ (wizard.getNumStages(), 6);

    // The bootloader alone is chosen; the main firmware follows it.
    wizard.rows[1]->choice = 1;
    // The choice was changed directly, so the count behind the button's text has to be updated by
    // hand.
    wizard.updateUpgradeCount();
    EXPECT_EQ (wizard.getPrimaryButtonText(), juce::String ("Start upgrade"));
    wizard.primaryButtonClicked();
    EXPECT_EQ (stateOf (wizard), ModelWizard::uploadingState);

    // Waiting for the state alone would be too early: the instrument may still be restarting, with
    // no device held or its bootloader in place, and the bootloader takes no maker commands.
    ASSERT_TRUE (session->runUntil ([&] {
        auto* held = deviceOf (wizard);
        return stateOf (wizard) == uploadsDoneState && held != nullptr && ! held->isBootloader;
    }));
    // The bootloader image goes first. The main image follows although its row was not chosen.
    EXPECT_EQ (session->imageReceived (0), bytesOf (wizard.bootloaderImage));
    EXPECT_EQ (session->imageReceived (1), bytesOf (wizard.mainImage));
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Done);
    EXPECT_EQ (wizard.rows[1]->status, ImageRow::Done);

    wizard.primaryButtonClicked();   // "Next stage"
    ASSERT_TRUE (instrument.waitFor ([&] { return stateOf (wizard) == completeState; }, 20000));
    wizard.primaryButtonClicked();   // "Save calibration"
    ASSERT_EQ (stateOf (wizard), pitch2VState);
    EXPECT_EQ (wizard.level2V, 60);   // from the stored-levels reply

    // Does the slider's work as moveSlider() does, but picks the level by the note instead of the
    // state.
    const auto slide = [&] (juce::uint8 value, juce::uint8 note) {
        const juce::ScopedLock sl (wizard.lock);
        (note == note2V ? wizard.level2V : wizard.level5V) = value;
        wizard.sendPitchLevel (note, value);
    };

    slide (70, note2V);
    wizard.primaryButtonClicked();   // "Save 2V level"
    slide (90, note5V);
    wizard.primaryButtonClicked();   // "Save 5V level"
    EXPECT_EQ (stateOf (wizard), finishState);
    // The list of commands is read after the instrument has gone idle and its stream has stopped,
    // so the last ones are in it.
    ASSERT_TRUE (instrument.waitIdle());
    ASSERT_TRUE (instrument.waitFor ([&] { return ! instrument.isStreaming(); }));

    const auto commands = instrument.makerCommands();
    // 5 commands up to the completed measurement, 6 calibration values and 6 from the pitch stages
    // make 17.
    ASSERT_EQ (commands.size(), 17u);
    // The message that leaves pitch calibration comes three times: on reaching the list, on
    // entering the joystick stage and at the completing position.
    EXPECT_THAT (std::vector<Bytes> (commands.begin(), commands.begin() + 5),
                 ElementsAre (pitchLevel (0, 0), storedLevelsRequest(), streamingOn(), pitchLevel (0, 0), pitchLevel (0, 0)));

    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE (isCalibrationValue (commands[(size_t) (5 + i)], i)) << "calibration value " << i;

    // Saving the calibration stops the stream and sends the stored 60; the slider sends 70. Saving
    // at 2 V brings the stored 100, the slider sends 90, and saving at 5 V leaves pitch
    // calibration.
    EXPECT_THAT (std::vector<Bytes> (commands.begin() + 11, commands.end()),
                 ElementsAre (streamingOff(), pitchLevel (note2V, 60), pitchLevel (note2V, 70), pitchLevel (note5V, 100),
                              pitchLevel (note5V, 90), pitchLevel (0, 0)));

    // "Run again": the scanner drops the instrument and finds it afresh.
    wizard.primaryButtonClicked();
    EXPECT_FALSE (wizard.isActive());
    ASSERT_TRUE (session->runUntil ([&] { return wizard.isActive() && stateOf (wizard) == listState; }));
    EXPECT_EQ (wizard.rows[0]->deviceVersion, juce::String ("1.02"));
    EXPECT_EQ (wizard.rows[1]->deviceVersion, juce::String ("1.11"));
    EXPECT_THAT (session->screen.boxes[1].options, ElementsAre ("Up to date", "Reload firmware"));
    EXPECT_EQ (session->exits, 0);
}

TEST (VarkolianSession, StoredLevelsAskedForWhileTheInstrumentRestartsAreAskedAgainAndSkipPutsThemBack)
{
    // The joystick stage is entered while the instrument restarts: its
    // bootloader takes no maker command, so the stored-levels request of the
    // stage's entry is lost. Without asking again, "Skip" in the pitch stages
    // would send the middle level in place of the instrument's own.
    const struct
    {
        const char* name;
        bool startInBootloader;
    } roads[] {
        { "Skip on the list of an instrument in its bootloader, whose firmware then starts", true },
        { "Next stage pressed while the last upload's RUN restarts the instrument", false },
    };

    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        auto settings = varkolianSettings();
        settings.startInBootloader = road.startInBootloader;
        // 37 and 99 are far from the middle level 64, so a fallback to it cannot pass for the
        // stored levels.
        settings.storedLevel2V = 37;
        settings.storedLevel5V = 99;
        auto session = std::make_unique<Session> (settings);
        auto& wizard = session->varkolian;
        auto& instrument = session->instrument;

        instrument.plugIn();
        ASSERT_TRUE (session->runUntil ([&] { return stateOf (wizard) == listState; }));
        wizard.setFactoryMode (true);

        if (road.startInBootloader)
        {
            wizard.secondaryButtonClicked();   // "Skip": RUN, then the joystick stage
        }
        else
        {
            wizard.primaryButtonClicked();     // both rows, newer
            ASSERT_TRUE (session->runUntil ([&] { return stateOf (wizard) == uploadsDoneState; }));
            auto* held = deviceOf (wizard);
            // Checks the premise of this road: were the firmware already running again, the first
            // request would not be lost and the case would prove nothing.
            ASSERT_TRUE (held == nullptr || held->isBootloader) << "the last RUN's restart is under way";
            wizard.primaryButtonClicked();     // "Next stage"
        }

        ASSERT_EQ (stateOf (wizard), measuringState);
        ASSERT_TRUE (session->runUntil ([&] {
            auto* held = deviceOf (wizard);
            return held != nullptr && ! held->isBootloader;
        }));
        // The reply comes in some time after the firmware is back. Skipping before it would put
        // back 64, so both levels are awaited, read together under the lock.
        ASSERT_TRUE (instrument.waitFor ([&] {
            const juce::ScopedLock sl (wizard.lock);
            return wizard.deviceLevel2V == 37 && wizard.deviceLevel5V == 99;
        }));

        wizard.secondaryButtonClicked();   // "Skip" the joystick stage
        ASSERT_EQ (stateOf (wizard), pitch2VState);
        wizard.secondaryButtonClicked();   // "Skip" at 2 V
        wizard.secondaryButtonClicked();   // "Skip" at 5 V
        ASSERT_EQ (stateOf (wizard), finishState);
        ASSERT_TRUE (instrument.waitIdle());

        const auto commands = instrument.makerCommands();
        // Guards the step back of five from the end just below.
        ASSERT_GE (commands.size(), 5u);
        // Each pitch stage sends its stored level twice, on entry and again on "Skip", and the
        // last command leaves pitch calibration.
        EXPECT_THAT (std::vector<Bytes> (commands.end() - 5, commands.end()),
                     ElementsAre (pitchLevel (note2V, 37), pitchLevel (note2V, 37), pitchLevel (note5V, 99),
                                  pitchLevel (note5V, 99), pitchLevel (0, 0)));
    }
}

TEST (VarkolianSession, UploadErrorsShowTheirTextWithExitAlone)
{
    const struct
    {
        // An instrument that starts in its bootloader needs no restart before the upload, so the
        // refusal and the silence meet the upload itself. The case that vanishes while rebooting
        // has to start in its firmware.
        const char* name;
        bool startInBootloader;
        std::function<void (InstrumentFaults&)> fault;
        const char* line1;
    } cases[] {
        { "READY refused", true, [] (InstrumentFaults& f) { f.readyAnsweredByAck = true; },
          "The synth is not accepting the upgrade." },
        { "never back from BOOT", false, [] (InstrumentFaults& f) { f.vanishWhileRebooting = true; },
          "Could not re-establish a connection to the synth." },
        { "silent during the image", true, [] (InstrumentFaults& f) { f.silentAtPacket = 3; },
          "Could not re-establish a connection to the synth." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = varkolianSettings();
        settings.startInBootloader = c.startInBootloader;
        // Short timeouts let the failures that consist of silence end quickly.
        auto session = std::make_unique<Session> (settings, shortTimeouts());
        auto& wizard = session->varkolian;
        // The fault is set before plugging in, so it is in place from the first message.
        session->instrument.updateFaults (c.fault);
        session->instrument.plugIn();
        ASSERT_TRUE (session->runUntil ([&] { return stateOf (wizard) == listState; }));

        wizard.primaryButtonClicked();
        ASSERT_TRUE (session->runUntil ([&] { return stateOf (wizard) == errorState; }));

        EXPECT_EQ (wizard.errorLines[0], juce::String (c.line1));
        EXPECT_EQ (wizard.errorLines[1], juce::String ("Try running this upgrader again."));
        // On an error the wizard lets go of the instrument, and the one button left is "Exit".
        EXPECT_EQ (deviceOf (wizard), nullptr);
        EXPECT_EQ (wizard.getCurrentStage(), -1);
        EXPECT_EQ (Buttons (wizard.getSecondaryButtonText(), wizard.getPrimaryButtonText()), Buttons ("", "Exit"));
        wizard.primaryButtonClicked();
        EXPECT_EQ (session->exits, 1);
    }
}
