#include "PaintingHelpers.h"
#include "support/SimulatedInstrument.h"
#include "ui/MainComponent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Bytes = std::vector<juce::uint8>;

namespace
{
/** Runs the message loop: timers, async updates and the choice boxes'
    notifications. */
void settle (int ms = 30)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

/** Instruments whose firmware equals every carried image, so that the
    firmware list offers nothing to upload and "Skip" leads on at once. */
InstrumentSettings upToDateOsprin()
{
    InstrumentSettings s;
    s.versions = { { 'b', "0.15 (19 Mar 2025)" }, { 'm', "2.05 (19 Sep 2025)" }, { 'k', "1.05 (29 Aug 2025)" },
                   { 's', "1.04 (29 Aug 2025)" }, { 'w', "1.02 (29 Aug 2025)" } };
    return s;
}

InstrumentSettings upToDateVarkolian()
{
    InstrumentSettings s;
    s.deviceId = "varkolin";
    s.portName = "Orvel Varkolian";
    s.serial = "VRK00007";
    s.hardware = "2";
    s.versions = { { 'b', "1.02 (2022-10-02)" }, { 'm', "1.11 (2022-10-02)" } };
    return s;
}

/** An Osprin whose bootloader, wave tables and synthesiser are older than
    the carried images; its key scanner and control surface are up to date. */
InstrumentSettings outdatedOsprin()
{
    auto s = upToDateOsprin();
    s.versions['b'] = "0.14 (01 Jan 2025)";
    s.versions['w'] = "1.01 (01 Jan 2025)";
    s.versions['m'] = "2.01 (01 Jan 2025)";
    return s;
}

/** A Varkolian whose two images are both older than the carried ones. */
InstrumentSettings outdatedVarkolian()
{
    auto s = upToDateVarkolian();
    s.versions = { { 'b', "1.01 (2021-05-05)" }, { 'm', "1.10 (2022-01-01)" } };
    s.updatedBootloaderVersion = "1.02 (2022-10-02)";
    return s;
}

juce::MouseEvent pressWithClicks (juce::Component& c, int x, int y, int clicks)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> at ((float) x, (float) y);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at,
                             juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::defaultPressure, 0.0f,
                             0.0f, 0.0f, 0.0f, &c, &c, now, at, now, clicks, false);
}

const juce::KeyPress returnKey (juce::KeyPress::returnKey);
const juce::KeyPress escapeKey (juce::KeyPress::escapeKey);
const juce::KeyPress leftKey (juce::KeyPress::leftKey);
const juce::KeyPress rightKey (juce::KeyPress::rightKey);

/** A main component on virtual ports, with one simulated instrument. */
struct MainComponentRig
{
    explicit MainComponentRig (InstrumentSettings settings = upToDateOsprin(),
                               Midi::UpgradeManager::Timeouts timeouts = {})
        : main (std::make_unique<MainComponent> (bus, timeouts)),
          instrument (bus, std::move (settings))
    {
        for (auto* wizard : { (ModelWizard*) &main->varkolianWizard, (ModelWizard*) &main->osprinWizard })
            wizard->exitApplication = [this] { ++exits; };

        stopProgramTimers();
    }

    ~MainComponentRig()
    {
        main.reset();
        instrument.unplug();

        if (other != nullptr)
            other->unplug();
    }

    /** A second instrument on the same ports, not plugged in yet. */
    SimulatedInstrument& addInstrument (InstrumentSettings settings)
    {
        other = std::make_unique<SimulatedInstrument> (bus, std::move (settings));
        return *other;
    }

    /** Until both instruments have answered and the answers arrived. */
    void waitIdle()
    {
        instrument.waitIdle();
        if (other != nullptr)
            other->waitIdle();
        bus.waitUntilDelivered();
    }

    /** Plugs the instrument in and scans until the wizard holds it, then
        refreshes; false when it never does. */
    bool connect (WizardBase& wizard)
    {
        instrument.plugIn();
        return scanUntil ([&] { return wizard.isActive() && wizard.device != nullptr; });
    }

    bool scanUntil (const std::function<bool()>& done)
    {
        for (int i = 0; i < 100; ++i)
        {
            waitIdle();
            main->midiScanner.timerCallback();
            settle (5);

            if (done())
            {
                settle();
                main->timerCallback();
                return true;
            }
        }
        return false;
    }

    /** Lets the instrument answer what it was sent and the answers arrive,
        then refreshes the controls. */
    void answerAndRefresh()
    {
        instrument.waitIdle();
        bus.waitUntilDelivered();
        settle();
        main->timerCallback();
    }

    /** Scans and engine ticks, each after the instruments' answers, with the
        message loop run between them for the boxes' notifications: an upload
        goes as the engine's own timer would drive it, only faster. */
    bool runUntil (const std::function<bool()>& done, int maxSteps = 3000)
    {
        for (int i = 0; i < maxSteps && ! done(); ++i)
        {
            waitIdle();
            main->midiScanner.timerCallback();
            waitIdle();
            main->upgradeManager.timerCallback();
            stopProgramTimers();
            settle (1);

            if (! otherPlugged && plugOtherWhen != nullptr && plugOtherWhen())
            {
                other->plugIn();
                otherPlugged = true;
            }

            if (eachStep != nullptr)
                eachStep();
        }

        return done();
    }

    /** The rig alone scans and ticks the engine, each at a step of its own.
        The program's own timers would also scan and tick inside the message
        loop run between steps whenever a loaded machine makes a step outlast
        their periods, and a moment a test waits for, such as an instrument
        away in a restart, would pass between two of its looks. The engine
        starts its timer again at the end of every tick. */
    void stopProgramTimers()
    {
        main->midiScanner.stopTimer();
        main->upgradeManager.stopTimer();
    }

    /** The first instrument stays away after its next restarts, as long as
        the test needs it away, until bringBack. */
    void holdAwayAfterRestarts()
    {
        instrument.updateFaults ([] (InstrumentFaults& f) { f.vanishWhileRebooting = true; });
    }

    /** The first instrument, held away, comes back in the mode it restarted
        into; it restarts as usual from then on. */
    void bringBack()
    {
        instrument.updateFaults ([] (InstrumentFaults& f) { f.vanishWhileRebooting = false; });
        if (! instrument.isPluggedIn())
            instrument.plugIn();
    }

    /** The engine's record of the instrument with this serial, or null. */
    Midi::UpgradeManager::UpgradeRecord* recordOf (const juce::String& serial)
    {
        for (auto* record : main->upgradeManager.records)
            if (record->serial == serial)
                return record;
        return nullptr;
    }

    /** Whether the instrument with this serial is taking an image and has
        been sent at least `packets` of its data packets. */
    bool isMidImage (const juce::String& serial, int packets = 12)
    {
        const auto* record = recordOf (serial);
        return record != nullptr && record->stage == Midi::UpgradeManager::Data && record->sending
            && record->position >= packets * Midi::FileDump::maxPacketData && record->position < record->end;
    }

    int varkolianState()
    {
        const juce::ScopedLock sl (main->varkolianWizard.lock);
        return main->varkolianWizard.state;
    }

    /** An up-to-date Varkolian in factory mode, led through the firmware list
        and the joystick stage (both skipped) into the 2 V pitch stage. */
    void enterVarkolianPitchStage()
    {
        ASSERT_TRUE (connect (main->varkolianWizard));
        main->mouseDown (pressWithClicks (*main, main->getWidth() - 20, 10, 3));
        main->timerCallback();

        ASSERT_TRUE (main->keyPressed (returnKey));    // "Skip": nothing to upload
        answerAndRefresh();
        ASSERT_EQ (varkolianState(), 4);
        ASSERT_TRUE (main->keyPressed (escapeKey));    // "Skip" the joystick
        answerAndRefresh();
        ASSERT_EQ (varkolianState(), 6);
    }

    VirtualMidiPorts bus;
    std::unique_ptr<MainComponent> main;
    SimulatedInstrument instrument;
    std::unique_ptr<SimulatedInstrument> other;
    std::function<bool()> plugOtherWhen;   // runUntil plugs the second instrument in the first time this holds
    bool otherPlugged = false;
    std::function<void()> eachStep;        // after every step of runUntil, once the second may be plugged in
    int exits = 0;
};

/** The pitch-level commands (F0 00 5E 33 01 note level F7) the instrument got. */
std::vector<Bytes> pitchCommands (const SimulatedInstrument& instrument)
{
    std::vector<Bytes> result;
    for (auto& c : instrument.makerCommands())
        if (c.size() == 8 && c[4] == 0x01)
            result.push_back (c);
    return result;
}

int stateOf (ModelWizard& wizard)
{
    const juce::ScopedLock sl (wizard.lock);
    return wizard.state;
}

/** The choice boxes on show once the main component has refreshed. */
std::vector<juce::ComboBox*> boxesOnShow (MainComponent& main)
{
    main.timerCallback();
    std::vector<juce::ComboBox*> shown;

    for (auto* box : main.choiceBoxes)
        if (box->isVisible())
            shown.push_back (box);

    return shown;
}

std::vector<juce::String> optionsOf (const juce::ComboBox& box)
{
    std::vector<juce::String> options;
    for (int i = 0; i < box.getNumItems(); ++i)
        options.push_back (box.getItemText (i));
    return options;
}

std::vector<int> choicesOf (const WizardBase& wizard)
{
    std::vector<int> choices;
    for (auto* row : wizard.rows)
        choices.push_back (row->choice);
    return choices;
}

std::vector<juce::String> deviceVersionsOf (const WizardBase& wizard)
{
    std::vector<juce::String> versions;
    for (auto* row : wizard.rows)
        versions.push_back (row->deviceVersion);
    return versions;
}

/** Picks an option as a user does: the box tells the main component later,
    on the message thread. */
void pick (juce::ComboBox& box, int option)
{
    box.setSelectedItemIndex (option, juce::sendNotificationAsync);
    settle();
}

/** The boxes on show are `shown`'s (none when null), one per row at the
    row's place with its options, and each changes only its own row of
    `shown`: `behind`, the other model's wizard, keeps its choices. */
void expectBoxesOnShow (MainComponent& main, WizardBase* shown, WizardBase& behind)
{
    const auto boxes = boxesOnShow (main);
    const auto behindChoices = choicesOf (behind);

    if (shown == nullptr)
    {
        EXPECT_EQ (boxes.size(), 0u) << "a wizard without a list on show shows no box";
        return;
    }

    ASSERT_EQ ((int) boxes.size(), shown->rows.size());

    for (int i = 0; i < (int) boxes.size(); ++i)
    {
        const auto& row = *shown->rows[i];
        SCOPED_TRACE (row.name);
        EXPECT_EQ (boxes[(size_t) i]->getPosition(), juce::Point<int> (512, 92 + 64 * i));
        const auto options = WizardBase::getChoiceOptions (row);
        EXPECT_EQ (optionsOf (*boxes[(size_t) i]), std::vector<juce::String> (options.begin(), options.end()));

        if (boxes[(size_t) i]->getNumItems() < 2)
            continue;

        auto choices = choicesOf (*shown);
        pick (*boxes[(size_t) i], 1);
        choices[(size_t) i] = 1;
        EXPECT_EQ (choicesOf (*shown), choices);

        pick (*boxes[(size_t) i], 0);
        choices[(size_t) i] = 0;
        EXPECT_EQ (choicesOf (*shown), choices);
    }

    EXPECT_EQ (choicesOf (behind), behindChoices);
}

/** The images the instrument took, each named by the row of `wizard` whose
    carried image it equals byte for byte; anything else is named by its
    length. */
std::vector<juce::String> imagesReceived (const SimulatedInstrument& instrument, const WizardBase& wizard)
{
    std::vector<juce::String> names;

    for (const auto& file : instrument.receivedFiles())
    {
        if (file.type != "BIN ")
            continue;

        auto name = juce::String ((int) file.bytes.size()) + " bytes of no carried image";

        for (auto* row : wizard.rows)
            if (file.complete && file.bytes.size() == (size_t) row->image->getLength()
                && std::equal (file.bytes.begin(), file.bytes.end(), row->image->getData()))
                name = row->name;

        names.push_back (name);
    }

    return names;
}
} // namespace

TEST (MainComponent, StartsWithItsControlsVisibleAndHidesThemAtTheFirstRefreshWithNoInstrument)
{
    VirtualMidiPorts bus;
    MainComponent main (bus);

    EXPECT_TRUE (main.primaryButton.isVisible());
    EXPECT_EQ (main.primaryButton.getText(), "Default");
    EXPECT_EQ (main.secondaryButton.getText(), "Skip");
    EXPECT_TRUE (main.pitchSlider.isVisible());
    EXPECT_TRUE (main.isTimerRunning());

    settle (50);

    EXPECT_FALSE (main.isTimerRunning());
    EXPECT_FALSE (main.primaryButton.isVisible());
    EXPECT_FALSE (main.secondaryButton.isVisible());
    EXPECT_FALSE (main.pitchSlider.isVisible());
    EXPECT_EQ (&main.getActiveWizard(), &main.connectWizard);
}

TEST (MainComponent, PaintsTheConnectScreenWhileNoInstrumentIsThere)
{
    VirtualMidiPorts bus;
    MainComponent main (bus);
    settle (50);

    const auto image = painting::paintComponent (main);
    painting::save (image, "main-component-connect");

    EXPECT_EQ (painting::argbAt (image, 400, 300), 0xff262626u);
    EXPECT_EQ (painting::argbAt (image, 5, 68), 0xff127244u) << "the Connect stage is marked";
    EXPECT_TRUE (painting::anyPixelIs (image, { 196, 64, 200, 18 }, 0xffffffffu))
        << "\"Plug in your synthesiser.\" is written at (196, 64)";
}

TEST (MainComponent, KeysActOnlyOnVisibleControls)
{
    VirtualMidiPorts bus;
    MainComponent main (bus);
    settle (50);

    for (auto& key : { returnKey, escapeKey, leftKey, rightKey })
        EXPECT_FALSE (main.keyPressed (key)) << key.getTextDescription();
    EXPECT_FALSE (main.keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (main.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
}

TEST (MainComponent, ShiftReturnPressesThePrimaryButtonLikeReturn)
{
    MainComponentRig rig;
    auto& main = *rig.main;
    ASSERT_TRUE (rig.connect (main.osprinWizard));
    ASSERT_TRUE (main.primaryButton.isVisible());
    ASSERT_EQ (main.primaryButton.getText(), "Skip");
    EXPECT_FALSE (main.keyPressed (escapeKey)) << "no secondary button with nothing to upload";

    EXPECT_TRUE (main.keyPressed (juce::KeyPress (juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)));
    rig.answerAndRefresh();

    EXPECT_EQ (main.osprinWizard.getCurrentStage(), 2) << "the joystick stage";
    EXPECT_TRUE (rig.instrument.isStreaming());
    EXPECT_TRUE (main.secondaryButton.isVisible());
    EXPECT_FALSE (main.primaryButton.isVisible());
}

TEST (MainComponent, ASliderInThePitchStagesSendsNote36ThenNote72WithEachLevel)
{
    MainComponentRig rig (upToDateVarkolian());
    rig.instrument.setStoredPitchLevels (60, 100);
    rig.enterVarkolianPitchStage();
    auto& main = *rig.main;

    ASSERT_TRUE (main.pitchSlider.isVisible());
    EXPECT_EQ (main.pitchSlider.getValue(), 60) << "the stored 2 V level";

    rig.instrument.clearRecords();
    EXPECT_TRUE (main.keyPressed (rightKey));
    EXPECT_TRUE (main.keyPressed (rightKey));
    rig.instrument.waitIdle();
    EXPECT_THAT (pitchCommands (rig.instrument),
                 ElementsAre (ElementsAreArray<juce::uint8> ({ 0xF0, 0x00, 0x5E, 0x33, 0x01, 36, 61, 0xF7 }),
                              ElementsAreArray<juce::uint8> ({ 0xF0, 0x00, 0x5E, 0x33, 0x01, 36, 62, 0xF7 })));

    EXPECT_TRUE (main.keyPressed (returnKey));    // "Save 2V level"
    rig.answerAndRefresh();
    ASSERT_EQ (rig.varkolianState(), 7);
    EXPECT_TRUE (main.pitchSlider.isVisible());
    EXPECT_EQ (main.pitchSlider.getValue(), 100) << "the stored 5 V level";

    rig.instrument.clearRecords();
    EXPECT_TRUE (main.keyPressed (leftKey));
    rig.instrument.waitIdle();
    EXPECT_THAT (pitchCommands (rig.instrument),
                 ElementsAre (ElementsAreArray<juce::uint8> ({ 0xF0, 0x00, 0x5E, 0x33, 0x01, 72, 99, 0xF7 })));
    {
        const juce::ScopedLock sl (main.varkolianWizard.lock);
        EXPECT_EQ (main.varkolianWizard.level5V, 99);
        EXPECT_EQ (main.varkolianWizard.level2V, 62);
    }

    EXPECT_TRUE (main.keyPressed (returnKey));    // "Save 5V level"
    rig.answerAndRefresh();
    EXPECT_EQ (rig.varkolianState(), 8);
    EXPECT_FALSE (main.pitchSlider.isVisible());
    EXPECT_FALSE (main.keyPressed (leftKey));
}

TEST (MainComponent, ArrowsAtEitherEndOfTheSliderAreTakenAndSendNothing)
{
    MainComponentRig rig (upToDateVarkolian());
    rig.enterVarkolianPitchStage();
    auto& main = *rig.main;

    for (auto [start, key] : { std::pair { (juce::uint8) 0, leftKey }, std::pair { GUISlider::maxValue, rightKey } })
    {
        main.pitchSlider.setValue (start);
        rig.instrument.waitIdle();
        rig.instrument.clearRecords();

        EXPECT_TRUE (main.keyPressed (key));
        rig.instrument.waitIdle();
        EXPECT_EQ (main.pitchSlider.getValue(), start);
        EXPECT_TRUE (pitchCommands (rig.instrument).empty());
    }
}

TEST (MainComponent, AChoiceBoxChangesTheRowOfItsIndexAndABoxWithoutARowChangesNothing)
{
    InstrumentSettings older;    // the default Osprin: every carried image is newer
    MainComponentRig rig (older);
    auto& main = *rig.main;
    ASSERT_TRUE (rig.connect (main.osprinWizard));
    auto& wizard = main.osprinWizard;
    ASSERT_EQ (wizard.rows.size(), 5);
    ASSERT_EQ (main.choiceBoxes.size(), 5);
    ASSERT_EQ (wizard.numToUpgrade, 5);

    const int extra = main.addChoiceBox (wizard, { "Upgrade", "Do not upgrade" }, 0, 0);
    ASSERT_EQ (extra, 5);
    settle();
    main.choiceBoxes[extra]->setSelectedItemIndex (1, juce::dontSendNotification);
    main.comboBoxChanged (main.choiceBoxes[extra]);
    EXPECT_EQ (wizard.numToUpgrade, 5);
    for (auto* row : wizard.rows)
        EXPECT_EQ (row->choice, 0);

    auto* surfaceBox = main.choiceBoxes[4];
    surfaceBox->setSelectedItemIndex (1, juce::dontSendNotification);
    main.comboBoxChanged (surfaceBox);
    EXPECT_EQ (wizard.rows[4]->choice, 1);
    EXPECT_EQ (wizard.numToUpgrade, 4);
    main.timerCallback();
    EXPECT_EQ (main.primaryButton.getText(), "Start upgrades (4)");
}

TEST (MainComponent, ChoiceBoxesStartOnTheirFirstOptionAndAreEnabledOnlyWithAChoice)
{
    VirtualMidiPorts bus;
    MainComponent main (bus);
    settle (50);

    // Asked for by the wizard on show (with no instrument, the connect wizard).
    auto& wizard = main.connectWizard;
    EXPECT_EQ (main.addChoiceBox (wizard, { "Up to date" }, 512, 92), 0);
    EXPECT_EQ (main.addChoiceBox (wizard, { "Up to date", "Reload firmware" }, 512, 156), 1);

    EXPECT_FALSE (main.choiceBoxes[0]->isEnabled());
    EXPECT_TRUE (main.choiceBoxes[1]->isEnabled());
    EXPECT_EQ (main.choiceBoxes[1]->getBounds(), juce::Rectangle<int> (512, 156, 140, 24));
    EXPECT_EQ (main.choiceBoxes[1]->getSelectedItemIndex(), 0);
    EXPECT_EQ (&main.choiceBoxes[1]->getLookAndFeel(), &main.comboLookAndFeel);
    EXPECT_EQ (main.choiceBoxes[1]->getParentComponent(), &main);
    EXPECT_FALSE (main.choiceBoxes[1]->isVisible()) << "the refresh decides";
    EXPECT_TRUE (main.isTimerRunning()) << "a new box asks for the refresh that shows it";

    settle();
    EXPECT_TRUE (main.choiceBoxes[0]->isVisible());
    EXPECT_TRUE (main.choiceBoxes[1]->isVisible());

    main.removeChoiceBoxes (main.osprinWizard);
    EXPECT_EQ (main.choiceBoxes.size(), 2) << "another wizard's removal leaves them";

    main.removeChoiceBoxes (wizard);
    EXPECT_EQ (main.getNumChildComponents(), 3) << "only the buttons and the slider are left";
}

TEST (MainComponent, ABurstOfRepaintRequestsGivesOneRepaintAndLeavesTheControlsAlone)
{
    VirtualMidiPorts bus;
    MainComponent main (bus);
    settle (50);
    main.primaryButton.setText ("Next stage");
    main.primaryButton.setVisible (true);
    auto& repaints = painting::countRepaints (main);

    for (int i = 0; i < 100; ++i)
        main.wizardRepaintNeeded (false);
    settle (50);

    EXPECT_EQ (repaints.count, 1);
    EXPECT_TRUE (main.primaryButton.isVisible());
    EXPECT_EQ (main.primaryButton.getText(), "Next stage");
    EXPECT_FALSE (main.controlsNeedUpdate);
}

TEST (MainComponent, ARefreshAskedForOnAnotherThreadReachesTheMessageThread)
{
    VirtualMidiPorts bus;
    MainComponent main (bus);
    settle (50);
    main.primaryButton.setVisible (true);

    std::thread midiThread ([&main] { main.wizardChanged(); });
    midiThread.join();
    settle (50);

    EXPECT_FALSE (main.primaryButton.isVisible()) << "the controls were read again";
    EXPECT_FALSE (main.isTimerRunning());
}

TEST (MainComponent, LaysOutItsControlsFromTheRightAndBottomEdges)
{
    struct Case
    {
        int width, height;
        juce::Point<int> primary, secondary;
        int sliderWidth;
    };

    for (auto c : { Case { 680, 512, { 508, 480 }, { 400, 480 }, 472 }, Case { 1000, 700, { 828, 668 }, { 720, 668 }, 792 } })
    {
        VirtualMidiPorts bus;
        MainComponent main (bus);
        main.setSize (c.width, c.height);

        EXPECT_EQ (main.primaryButton.getBounds(), juce::Rectangle<int> (c.primary.x, c.primary.y, 160, 24));
        EXPECT_EQ (main.secondaryButton.getBounds(), juce::Rectangle<int> (c.secondary.x, c.secondary.y, 88, 24));
        EXPECT_EQ (main.pitchSlider.getBounds(), juce::Rectangle<int> (196, 160, c.sliderWidth, 48));
    }
}

TEST (MainComponent, OnlyATripleClickInTheHeadersTopRightCornerSwitchesOnFactoryMode)
{
    struct Case
    {
        int fromRight, y, clicks;
        bool switches;
    };

    for (auto c : { Case { 200, 38, 3, true }, Case { 1, 0, 3, true }, Case { 201, 38, 3, false },
                    Case { 200, 39, 3, false }, Case { 200, 38, 2, false }, Case { 200, 38, 4, false } })
    {
        VirtualMidiPorts bus;
        MainComponent main (bus);
        main.setSize (1000, 700);
        settle();

        main.mouseDown (pressWithClicks (main, main.getWidth() - c.fromRight, c.y, c.clicks));

        SCOPED_TRACE (juce::String (c.fromRight) + " from the right, y " + juce::String (c.y) + ", "
                      + juce::String (c.clicks) + " clicks");
        EXPECT_EQ (main.varkolianWizard.factoryMode, c.switches);
        EXPECT_EQ (main.osprinWizard.factoryMode, c.switches);
        EXPECT_EQ (main.controlsNeedUpdate.load(), c.switches);
    }
}

TEST (MainComponent, FactoryModeSurvivesRunAgain)
{
    MainComponentRig rig (upToDateVarkolian());
    rig.enterVarkolianPitchStage();
    auto& main = *rig.main;

    EXPECT_TRUE (main.keyPressed (returnKey));    // "Save 2V level"
    rig.answerAndRefresh();
    EXPECT_TRUE (main.keyPressed (returnKey));    // "Save 5V level"
    rig.answerAndRefresh();
    ASSERT_EQ (main.primaryButton.getText(), "Run again");

    EXPECT_TRUE (main.keyPressed (returnKey));
    settle();
    main.timerCallback();
    EXPECT_EQ (&main.getActiveWizard(), &main.connectWizard);

    ASSERT_TRUE (rig.scanUntil ([&] { return main.varkolianWizard.isActive(); }));
    EXPECT_TRUE (main.varkolianWizard.factoryMode);
    EXPECT_TRUE (main.osprinWizard.factoryMode);
    EXPECT_EQ (main.varkolianWizard.getNumStages(), 6);
    EXPECT_EQ (main.varkolianWizard.getCurrentStage(), 1);
    EXPECT_EQ (main.choiceBoxes.size(), 2);
    EXPECT_TRUE (main.choiceBoxes[0]->isEnabled()) << "up-to-date rows offer a reload";
}

TEST (MainComponent, GoingWhileTheInstrumentStreamsJoystickPositionsCallsNoWizardAfterwards)
{
    MainComponentRig rig;
    ASSERT_TRUE (rig.connect (rig.main->osprinWizard));
    ASSERT_TRUE (rig.main->keyPressed (returnKey));    // "Skip" to the joystick stage
    ASSERT_TRUE (rig.instrument.waitFor ([&] { return rig.instrument.positionsSent() > 20; }));

    rig.main.reset();

    // The stream goes on into the closed ports; nothing may reach the gone
    // component, its wizards or a refresh it had asked for.
    const int sent = rig.instrument.positionsSent();
    EXPECT_TRUE (rig.instrument.waitFor ([&] { return rig.instrument.positionsSent() > sent + 20; }));
    rig.bus.waitUntilDelivered();
    settle();
}

//==============================================================================
// Two models on one screen: each wizard's choice boxes are its own.

TEST (MainComponent, AChoiceBoxChangesTheRowsOfItsOwnWizardAndIsOnShowWhileThatWizardIsActive)
{
    VirtualMidiPorts bus;
    MainComponent main (bus);
    settle (50);
    auto& osprin = main.osprinWizard;
    auto& varkolian = main.varkolianWizard;
    const auto makeActive = [] (ModelWizard& wizard, const char* serial) {
        const juce::ScopedLock sl (wizard.lock);
        wizard.serial = serial;
    };

    // Two newer rows each, with their boxes asked for as a list asks for them.
    varkolian.addImageRow ("0.01", varkolian.bootloaderImage, "Bootloader", true);
    varkolian.addImageRow ("0.01", varkolian.mainImage, "Main firmware", false);
    osprin.addImageRow ("0.01", osprin.keyScannerImage, "Key scanner", false);
    osprin.addImageRow ("0.01", osprin.surfaceImage, "Control surface", false);
    const juce::StringArray options { "Upgrade", "Do not upgrade" };
    EXPECT_EQ (main.addChoiceBox (varkolian, options, 512, 92), 0);
    EXPECT_EQ (main.addChoiceBox (varkolian, options, 512, 156), 1);
    EXPECT_EQ (main.addChoiceBox (osprin, options, 512, 92), 0) << "a box's index is among its own wizard's";
    EXPECT_EQ (main.addChoiceBox (osprin, options, 512, 156), 1);
    settle();
    osprin.updateUpgradeCount();
    varkolian.updateUpgradeCount();
    ASSERT_EQ (main.choiceBoxes.size(), 4);
    const auto varkolianBoxes = std::vector<juce::ComboBox*> { main.choiceBoxes[0], main.choiceBoxes[1] };
    const auto osprinBoxes = std::vector<juce::ComboBox*> { main.choiceBoxes[2], main.choiceBoxes[3] };

    EXPECT_THAT (boxesOnShow (main), IsEmpty()) << "the connect wizard has none";

    makeActive (varkolian, "VRK00007");
    EXPECT_EQ (boxesOnShow (main), varkolianBoxes);

    // While both hold an instrument, the screen stays with the one on show.
    makeActive (osprin, "OSP00042");
    EXPECT_EQ (boxesOnShow (main), varkolianBoxes);
    makeActive (varkolian, "[no serial]");
    EXPECT_EQ (boxesOnShow (main), osprinBoxes);
    makeActive (varkolian, "VRK00007");
    EXPECT_EQ (boxesOnShow (main), osprinBoxes);

    pick (*osprinBoxes[1], 1);
    EXPECT_THAT (choicesOf (osprin), ElementsAre (0, 1));
    EXPECT_EQ (osprin.numToUpgrade, 1);
    EXPECT_THAT (choicesOf (varkolian), ElementsAre (0, 0));
    EXPECT_EQ (varkolian.numToUpgrade, 2);

    // A box behind the screen still belongs to its own wizard's row.
    pick (*varkolianBoxes[0], 1);
    EXPECT_THAT (choicesOf (varkolian), ElementsAre (1, 0));
    EXPECT_EQ (varkolian.numToUpgrade, 1);
    EXPECT_THAT (choicesOf (osprin), ElementsAre (0, 1));

    main.removeChoiceBoxes (varkolian);
    EXPECT_EQ (std::vector<juce::ComboBox*> (main.choiceBoxes.begin(), main.choiceBoxes.end()), osprinBoxes);
    pick (*osprinBoxes[1], 0);
    EXPECT_THAT (choicesOf (osprin), ElementsAre (0, 0));

    makeActive (osprin, "[no serial]");
    EXPECT_THAT (boxesOnShow (main), IsEmpty()) << "the Varkolian has no box left";
}

TEST (MainComponentTwoModels, AnInstrumentOfTheOtherModelChangesNoChoiceOfTheFirstWizardAndGetsOnlyTheImagesChosen)
{
    const struct
    {
        const char* name;
        bool osprinFirst;
        bool startUploads;                 // else the first wizard's list is on show
        int declined;                      // the first wizard's row that the user declines with its box
        std::vector<const char*> uploaded; // by the first instrument, in order
        bool secondsBoxesOnShow;           // afterwards; else none is
    } cases[] {
        // The Varkolian's list is built while the Osprin sends its bootloader
        // updater: its new boxes must not put the Osprin's wave tables back.
        { "Osprin uploading, Varkolian plugged in", true, true, 1, { "Bootloader", "Synthesiser" }, false },
        // The Osprin builds its list behind the Varkolian's run, and gives
        // its instrument up when the Varkolian returns from a restart.
        { "Varkolian uploading, Osprin plugged in", false, true, 0, { "Main firmware" }, false },
        { "Osprin's list on show, Varkolian plugged in", true, false, 1, {}, true },
        { "Varkolian's list on show, Osprin plugged in", false, false, 0, {}, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponentRig rig (c.osprinFirst ? outdatedOsprin() : outdatedVarkolian());
        auto& main = *rig.main;
        auto& first = c.osprinFirst ? (ModelWizard&) main.osprinWizard : (ModelWizard&) main.varkolianWizard;
        auto& second = c.osprinFirst ? (ModelWizard&) main.varkolianWizard : (ModelWizard&) main.osprinWizard;
        auto& secondInstrument = rig.addInstrument (c.osprinFirst ? outdatedVarkolian() : outdatedOsprin());

        ASSERT_TRUE (rig.connect (first));
        const auto boxes = boxesOnShow (main);
        ASSERT_EQ ((int) boxes.size(), first.rows.size());
        pick (*boxes[(size_t) c.declined], 1);    // "Do not upgrade"
        const auto chosen = choicesOf (first);

        if (c.startUploads)
        {
            main.timerCallback();
            ASSERT_TRUE (main.keyPressed (returnKey));
            ASSERT_EQ (stateOf (first), ModelWizard::uploadingState);
        }

        secondInstrument.plugIn();
        ASSERT_TRUE (rig.runUntil ([&] { return stateOf (second) == ModelWizard::firmwareListState; }));

        if (c.startUploads)
        {
            // To the end of the run, and the instrument back from its last
            // restart: each return takes the screen from the other wizard.
            ASSERT_TRUE (rig.runUntil ([&] {
                const juce::ScopedLock sl (first.lock);
                return first.state != ModelWizard::uploadingState && first.device != nullptr
                    && ! first.device->isBootloader;
            }));
            EXPECT_EQ (stateOf (first), ModelWizard::uploadsDoneState) << first.errorLines[0];
            EXPECT_TRUE (first.isActive()) << "it kept its instrument through the run";
            EXPECT_FALSE (second.isActive()) << "it gave its instrument up to the one coming back";
        }
        else
        {
            EXPECT_FALSE (first.isActive()) << "it gave its instrument up";
            EXPECT_EQ (stateOf (first), ModelWizard::firmwareListState);
        }

        EXPECT_EQ (choicesOf (first), chosen) << "the user's choices stand";
        EXPECT_THAT (imagesReceived (rig.instrument, first), ElementsAreArray (c.uploaded));
        EXPECT_THAT (imagesReceived (secondInstrument, second), IsEmpty());
        expectBoxesOnShow (main, c.secondsBoxesOnShow ? &second : nullptr, first);
    }
}

TEST (MainComponentTwoModels, AListGivenUpToAWizardWithNoListToShowLeavesTheScreen)
{
    // The Varkolian skipped its list; then an Osprin showed its own, and the
    // Varkolian, plugged in again, takes the screen back in its joystick stage.
    MainComponentRig rig (upToDateVarkolian());
    auto& main = *rig.main;
    auto& osprinInstrument = rig.addInstrument (outdatedOsprin());
    ASSERT_TRUE (rig.connect (main.varkolianWizard));
    ASSERT_TRUE (main.keyPressed (returnKey));    // "Skip": nothing to upload
    rig.answerAndRefresh();
    ASSERT_EQ (rig.varkolianState(), ModelWizard::joystickMeasuringState);

    osprinInstrument.plugIn();
    ASSERT_TRUE (rig.scanUntil ([&] { return main.osprinWizard.isActive() && ! main.varkolianWizard.isActive(); }));
    ASSERT_EQ (boxesOnShow (main).size(), 5u);

    rig.instrument.unplug();
    rig.instrument.plugIn();
    ASSERT_TRUE (rig.scanUntil ([&] { return main.varkolianWizard.isActive() && ! main.osprinWizard.isActive(); }));

    EXPECT_EQ (&main.getActiveWizard(), &main.varkolianWizard);
    EXPECT_EQ (rig.varkolianState(), ModelWizard::joystickMeasuringState);
    EXPECT_THAT (boxesOnShow (main), IsEmpty()) << "the Osprin's boxes went with its list";
}

TEST (MainComponentTwoModels, TheFactoryGestureRebuildsTheListOnShowAndNotTheOneGivenUpBehindIt)
{
    // The Osprin's list was on show when a Varkolian was announced. The
    // gesture reaches the Varkolian first and the Osprin behind it last.
    MainComponentRig rig (outdatedOsprin());
    auto& main = *rig.main;
    auto& osprin = main.osprinWizard;
    auto& varkolian = main.varkolianWizard;
    auto& varkolianInstrument = rig.addInstrument (upToDateVarkolian());
    ASSERT_TRUE (rig.connect (osprin));
    varkolianInstrument.plugIn();
    ASSERT_TRUE (rig.scanUntil ([&] { return varkolian.isActive() && ! osprin.isActive(); }));
    ASSERT_EQ (stateOf (osprin), ModelWizard::firmwareListState);
    const auto osprinVersions = deviceVersionsOf (osprin);
    ASSERT_THAT (osprinVersions, ElementsAre ("0.14", "1.01", "2.01", "1.05", "1.04"));

    main.mouseDown (pressWithClicks (main, main.getWidth() - 20, 10, 3));
    settle();

    // The Osprin, given up, only took the flag: its list was built before
    // the gesture, from its own instrument.
    ASSERT_TRUE (osprin.factoryMode);
    EXPECT_EQ (deviceVersionsOf (osprin), osprinVersions);
    for (auto* row : osprin.rows)
        EXPECT_FALSE (row->reloadAllowed) << row->name;

    const auto boxes = boxesOnShow (main);
    ASSERT_EQ (boxes.size(), 2u);
    EXPECT_THAT (optionsOf (*boxes[0]), ElementsAre ("Up to date", "Reload firmware"));
    EXPECT_THAT (optionsOf (*boxes[1]), ElementsAre ("Up to date", "Reload firmware"));
    expectBoxesOnShow (main, &varkolian, osprin);

    pick (*boxes[1], 1);
    main.timerCallback();
    EXPECT_EQ (varkolian.numToUpgrade, 1);
    EXPECT_EQ (main.primaryButton.getText(), "Start upgrade");
}

//==============================================================================
// Two instruments at once: one run at a time, on the instrument the user chose.

namespace
{
/** An Osprin with a serial of its own, whose wave tables and key scanner are
    older than the carried ones. */
InstrumentSettings anotherOsprin()
{
    auto s = upToDateOsprin();
    s.serial = "OSP00099";
    s.versions['w'] = "1.01 (01 Jan 2025)";
    s.versions['k'] = "1.00 (01 Jan 2025)";
    return s;
}

/** Waits short enough that a run sent astray fails in seconds, not minutes. */
Midi::UpgradeManager::Timeouts shortWaits()
{
    Midi::UpgradeManager::Timeouts t;
    t.reply = 300;
    return t;
}

juce::String serialOf (ModelWizard& wizard)
{
    const juce::ScopedLock sl (wizard.lock);
    return wizard.serial;
}

Midi::MidiScanner::Device* deviceOf (ModelWizard& wizard)
{
    const juce::ScopedLock sl (wizard.lock);
    return wizard.device;
}

/** The run is over and the instrument is back running its firmware. */
bool isBackAfterItsRun (ModelWizard& wizard)
{
    const juce::ScopedLock sl (wizard.lock);
    return wizard.state != ModelWizard::uploadingState && wizard.device != nullptr && ! wizard.device->isBootloader;
}

/** The run's instrument has restarted for it and is not back yet. */
bool isAwayInItsRun (MainComponentRig& rig, ModelWizard& wizard, const juce::String& serial, int stage)
{
    const auto* record = rig.recordOf (serial);
    return stateOf (wizard) == ModelWizard::uploadingState && deviceOf (wizard) == nullptr && record != nullptr
        && record->stage == stage;
}

using Moment = std::function<bool (MainComponentRig&)>;
} // namespace

TEST (MainComponentTwoInstruments, AnotherOsprinPluggedInDuringARunGetsNothingAndTheRunEndsWithTheChosenImages)
{
    using Engine = Midi::UpgradeManager;
    const juce::String first = "OSP00042", second = "OSP00099";
    const auto during = [first] (bool updater) {
        return [first, updater] (MainComponentRig& rig) {
            return rig.isMidImage (first) && rig.recordOf (first)->restartAfter == updater;
        };
    };

    const struct
    {
        const char* name;
        Moment moment;
    } cases[] {
        { "while the first restarts into its bootloader",
          [first] (MainComponentRig& rig) { return isAwayInItsRun (rig, rig.main->osprinWizard, first, Engine::Connected); } },
        { "during the bootloader updater", during (true) },
        { "while the first restarts after the updater",
          [first] (MainComponentRig& rig) { return isAwayInItsRun (rig, rig.main->osprinWizard, first, Engine::Restarting); } },
        { "during the synthesiser", during (false) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponentRig rig (outdatedOsprin(), shortWaits());
        auto& main = *rig.main;
        auto& osprin = main.osprinWizard;
        auto& newcomer = rig.addInstrument (anotherOsprin());
        ASSERT_TRUE (rig.connect (osprin));
        const auto versions = deviceVersionsOf (osprin);
        pick (*boxesOnShow (main)[1], 1);    // the wave tables: "Do not upgrade"
        main.timerCallback();
        ASSERT_EQ (main.primaryButton.getText(), "Start upgrades (2)");
        ASSERT_TRUE (main.keyPressed (returnKey));

        bool announcedInTheRun = false, runTakenOver = false;
        rig.plugOtherWhen = [&] { return c.moment (rig); };
        rig.eachStep = [&] {
            announcedInTheRun = announcedInTheRun
                                || (rig.recordOf (second) != nullptr && stateOf (osprin) == ModelWizard::uploadingState);
            const auto* held = deviceOf (osprin);
            runTakenOver = runTakenOver || serialOf (osprin) != first || (held != nullptr && held->name != first)
                           || ! newcomer.upgradeTraffic().empty();
        };
        ASSERT_TRUE (rig.runUntil ([&] { return runTakenOver || isBackAfterItsRun (osprin); }));

        EXPECT_TRUE (rig.otherPlugged);
        EXPECT_TRUE (announcedInTheRun) << "the newcomer was found while the run went on";
        EXPECT_FALSE (runTakenOver) << "the newcomer took part in the run";
        EXPECT_EQ (stateOf (osprin), ModelWizard::uploadsDoneState) << osprin.errorLines[0];
        EXPECT_THAT (imagesReceived (rig.instrument, osprin), ElementsAre ("Bootloader", "Synthesiser"));
        EXPECT_THAT (newcomer.upgradeTraffic(), IsEmpty());
        EXPECT_EQ (deviceVersionsOf (osprin), versions) << "the rows are still the first one's";

        main.timerCallback();
        EXPECT_EQ (&main.getActiveWizard(), &osprin);
        EXPECT_EQ (main.primaryButton.getText(), "Next stage");
    }
}

TEST (MainComponentTwoInstruments, AnOsprinPluggedInDuringAVarkoliansRunWaitsBehindItAndGetsNothing)
{
    const juce::String varkolianSerial = "VRK00007";
    const auto during = [varkolianSerial] (bool updater) {
        return [varkolianSerial, updater] (MainComponentRig& rig) {
            return rig.isMidImage (varkolianSerial) && rig.recordOf (varkolianSerial)->restartAfter == updater;
        };
    };
    const Moment restartingAfterTheRun = [] (MainComponentRig& rig) {
        auto& varkolian = rig.main->varkolianWizard;
        return stateOf (varkolian) == ModelWizard::uploadsDoneState && deviceOf (varkolian) == nullptr;
    };

    const struct
    {
        const char* name;
        Moment moment;        // when the Osprin is plugged in
        Moment announcedIn;   // what still holds when the Osprin is found
        Moment holdFrom;      // from then on the Varkolian's restart lasts until the Osprin is found; null: never
    } cases[] {
        { "during the bootloader updater", during (true), [varkolianSerial] (MainComponentRig& rig) { return rig.isMidImage (varkolianSerial, 0); }, nullptr },
        { "during the main firmware", during (false), [varkolianSerial] (MainComponentRig& rig) { return rig.isMidImage (varkolianSerial, 0); }, nullptr },
        { "while the Varkolian restarts after the uploads", restartingAfterTheRun, restartingAfterTheRun, during (false) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponentRig rig (outdatedVarkolian(), shortWaits());
        auto& main = *rig.main;
        auto& varkolian = main.varkolianWizard;
        auto& osprin = main.osprinWizard;
        auto& osprinInstrument = rig.addInstrument (outdatedOsprin());
        ASSERT_TRUE (rig.connect (varkolian));
        main.timerCallback();
        ASSERT_EQ (main.primaryButton.getText(), "Start upgrades (2)");
        ASSERT_TRUE (main.keyPressed (returnKey));

        bool announcedInTime = false, otherOnShow = false, startOffered = false, foreignBar = false;
        bool heldAway = false, broughtBack = false;
        rig.plugOtherWhen = [&] { return c.moment (rig); };
        rig.eachStep = [&] {
            announcedInTime = announcedInTime || (osprin.isActive() && c.announcedIn (rig));

            if (c.holdFrom != nullptr && ! heldAway && c.holdFrom (rig))
            {
                rig.holdAwayAfterRestarts();
                heldAway = true;
            }
            else if (heldAway && ! broughtBack && osprin.isActive())
            {
                rig.bringBack();
                broughtBack = true;
            }

            main.timerCallback();
            otherOnShow = otherOnShow || &main.getActiveWizard() != &varkolian;
            startOffered = startOffered
                           || (main.primaryButton.isVisible() && main.primaryButton.getText().startsWith ("Start"));

            // The bar on show follows the Varkolian's own transfer.
            const auto* record = rig.recordOf (varkolianSerial);
            if (const auto* row = varkolian.rows[varkolian.currentRow];
                row != nullptr && row->status == ImageRow::Sending && record != nullptr && record->end > 0)
                foreignBar = foreignBar || row->progress != (float) record->position / (float) record->end;
        };
        ASSERT_TRUE (rig.runUntil ([&] { return isBackAfterItsRun (varkolian); }));

        EXPECT_TRUE (announcedInTime) << "the Osprin was found " << c.name;
        EXPECT_FALSE (otherOnShow) << "the Osprin's list took the screen over the run";
        EXPECT_FALSE (startOffered) << "a start was offered over the run under way";
        EXPECT_FALSE (foreignBar) << "the bar on show followed another transfer";
        EXPECT_EQ (stateOf (varkolian), ModelWizard::uploadsDoneState) << varkolian.errorLines[0];
        EXPECT_THAT (imagesReceived (rig.instrument, varkolian), ElementsAre ("Bootloader", "Main firmware"));
        EXPECT_THAT (osprinInstrument.upgradeTraffic(), IsEmpty());

        // The Varkolian's return from its last restart was announced, and the
        // Osprin waiting behind the run gave its instrument up to it.
        main.timerCallback();
        if (c.holdFrom == nullptr)
            painting::save (main.createComponentSnapshot (main.getLocalBounds()),
                            "main-component-varkolian-done-with-an-osprin-plugged-in");
        EXPECT_FALSE (osprin.isActive());
        EXPECT_EQ (&main.getActiveWizard(), &varkolian);
        EXPECT_EQ (main.primaryButton.getText(), "Next stage");
        expectBoxesOnShow (main, nullptr, osprin);
    }
}

TEST (MainComponentTwoInstruments, AVarkoliansFailedRunKeepsItsErrorOnShowUntilExitWhileAnOsprinComesAndGoes)
{
    const juce::String varkolianSerial = "VRK00007";
    const struct
    {
        const char* name;
        std::function<void (InstrumentFaults&)> fault;
        Moment moment;   // when the Osprin is plugged in
        const char* error;
    } cases[] {
        { "READY refused", [] (InstrumentFaults& f) { f.readyAnsweredByAck = true; },
          [varkolianSerial] (MainComponentRig& rig) {
              return isAwayInItsRun (rig, rig.main->varkolianWizard, varkolianSerial, Midi::UpgradeManager::Connected);
          },
          "The synth is not accepting the upgrade." },
        { "unplugged mid-image", [] (InstrumentFaults& f) { f.vanishAtPacket = 70; },
          [varkolianSerial] (MainComponentRig& rig) { return rig.isMidImage (varkolianSerial); },
          "Could not re-establish a connection to the synth." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponentRig rig (outdatedVarkolian(), shortWaits());
        auto& main = *rig.main;
        auto& varkolian = main.varkolianWizard;
        auto& osprin = main.osprinWizard;
        auto& osprinInstrument = rig.addInstrument (outdatedOsprin());
        rig.instrument.updateFaults (c.fault);
        ASSERT_TRUE (rig.connect (varkolian));
        ASSERT_TRUE (main.keyPressed (returnKey));

        bool succeeded = false, errorHidden = false;
        rig.plugOtherWhen = [&] { return c.moment (rig); };
        rig.eachStep = [&] {
            succeeded = succeeded || stateOf (varkolian) == ModelWizard::uploadsDoneState;

            if (stateOf (varkolian) == VarkolianWizard::errorState)
            {
                main.timerCallback();
                errorHidden = errorHidden || &main.getActiveWizard() != &varkolian || ! main.primaryButton.isVisible()
                              || main.primaryButton.getText() != "Exit" || main.secondaryButton.isVisible()
                              || ! boxesOnShow (main).empty();
            }
        };

        ASSERT_TRUE (rig.runUntil ([&] { return stateOf (varkolian) == VarkolianWizard::errorState; }));
        EXPECT_EQ (varkolian.errorLines[0], c.error);
        ASSERT_TRUE (rig.otherPlugged);

        // The Osprin is found, unplugged and plugged in again: its wizard
        // takes it each time and builds its list behind the error.
        ASSERT_TRUE (rig.runUntil ([&] { return osprin.isActive() && deviceOf (osprin) != nullptr; }, 200));
        osprinInstrument.unplug();
        ASSERT_TRUE (rig.runUntil ([&] { return deviceOf (osprin) == nullptr; }, 200));
        osprinInstrument.plugIn();
        ASSERT_TRUE (rig.runUntil ([&] { return deviceOf (osprin) != nullptr; }, 200));
        rig.runUntil ([] { return false; }, 10);

        EXPECT_FALSE (succeeded) << "the failed run passed for a success";
        EXPECT_FALSE (errorHidden) << "the error left the screen before Exit";
        EXPECT_EQ (stateOf (osprin), ModelWizard::firmwareListState);
        EXPECT_THAT (osprinInstrument.upgradeTraffic(), IsEmpty());

        main.timerCallback();
        painting::save (main.createComponentSnapshot (main.getLocalBounds()),
                        "main-component-varkolian-error-with-an-osprin-" + juce::String (c.name).replace (" ", "-"));
        ASSERT_EQ (&main.getActiveWizard(), &varkolian);
        EXPECT_EQ (varkolian.getCurrentStage(), -1);
        EXPECT_EQ (main.primaryButton.getText(), "Exit");
        EXPECT_TRUE (main.keyPressed (returnKey));
        EXPECT_EQ (rig.exits, 1);
    }
}

TEST (MainComponentTwoInstruments, AnotherOsprinAtTheListBringsItsOwnVersionsAndAloneGetsTheRun)
{
    for (bool firstUnplugged : { true, false })
    {
        SCOPED_TRACE (firstUnplugged ? "the first unplugged, then another plugged in" : "another plugged in beside the first");
        MainComponentRig rig (outdatedOsprin(), shortWaits());
        auto& main = *rig.main;
        auto& osprin = main.osprinWizard;
        auto& newcomer = rig.addInstrument (anotherOsprin());
        ASSERT_TRUE (rig.connect (osprin));
        ASSERT_THAT (deviceVersionsOf (osprin), ElementsAre ("0.14", "1.01", "2.01", "1.05", "1.04"));

        if (firstUnplugged)
        {
            rig.instrument.unplug();
            ASSERT_TRUE (rig.scanUntil ([&] { return deviceOf (osprin) == nullptr; }));
        }

        newcomer.plugIn();
        ASSERT_TRUE (rig.scanUntil ([&] { return serialOf (osprin) == "OSP00099" && deviceOf (osprin) != nullptr; }));
        EXPECT_EQ (deviceOf (osprin)->name, "OSP00099");
        EXPECT_THAT (deviceVersionsOf (osprin), ElementsAre ("0.15", "1.01", "2.05", "1.00", "1.04"));
        expectBoxesOnShow (main, &osprin, main.varkolianWizard);
        EXPECT_EQ (main.primaryButton.getText(), "Start upgrades (2)");

        pick (*boxesOnShow (main)[1], 1);    // the wave tables: "Do not upgrade"
        main.timerCallback();
        ASSERT_TRUE (main.keyPressed (returnKey));
        ASSERT_TRUE (rig.runUntil ([&] { return isBackAfterItsRun (osprin); }));

        EXPECT_EQ (stateOf (osprin), ModelWizard::uploadsDoneState) << osprin.errorLines[0];
        EXPECT_THAT (imagesReceived (newcomer, osprin), ElementsAre ("Key scanner"));
        EXPECT_THAT (rig.instrument.upgradeTraffic(), IsEmpty());
    }
}

TEST (MainComponentTwoInstruments, AnInstrumentPluggedInOnceTheRunsInstrumentIsBackIsTakenUpAsAtAnyOtherTime)
{
    const struct
    {
        const char* name;
        InstrumentSettings settings;
        const char* osprinSerial;      // what the Osprin wizard then holds
        bool varkolianOnShow;
    } cases[] {
        { "another Osprin", anotherOsprin(), "OSP00099", false },
        { "a Varkolian", upToDateVarkolian(), "[no serial]", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        MainComponentRig rig (outdatedOsprin(), shortWaits());
        auto& main = *rig.main;
        auto& osprin = main.osprinWizard;
        auto& newcomer = rig.addInstrument (c.settings);
        ASSERT_TRUE (rig.connect (osprin));
        pick (*boxesOnShow (main)[0], 1);    // the bootloader and the synthesiser: "Do not upgrade"
        pick (*boxesOnShow (main)[2], 1);
        main.timerCallback();
        ASSERT_EQ (main.primaryButton.getText(), "Start upgrade");
        ASSERT_TRUE (main.keyPressed (returnKey));
        ASSERT_TRUE (rig.runUntil ([&] { return isBackAfterItsRun (osprin); }));
        ASSERT_EQ (stateOf (osprin), ModelWizard::uploadsDoneState) << osprin.errorLines[0];
        ASSERT_THAT (imagesReceived (rig.instrument, osprin), ElementsAre ("Wave tables"));

        // The run is over: the keep ended with the instrument's return.
        newcomer.plugIn();
        ASSERT_TRUE (rig.scanUntil ([&] { return rig.recordOf (c.settings.serial) != nullptr; }));

        EXPECT_EQ (serialOf (osprin), c.osprinSerial);
        EXPECT_EQ (stateOf (osprin), ModelWizard::uploadsDoneState);
        main.timerCallback();

        if (c.varkolianOnShow)
        {
            EXPECT_EQ (&main.getActiveWizard(), &main.varkolianWizard);
            EXPECT_EQ (rig.varkolianState(), ModelWizard::firmwareListState);
        }
        else
        {
            ASSERT_NE (deviceOf (osprin), nullptr);
            EXPECT_EQ (deviceOf (osprin)->name, c.osprinSerial);
            EXPECT_EQ (&main.getActiveWizard(), &osprin);
            EXPECT_EQ (main.primaryButton.getText(), "Next stage");
        }
    }
}

//==============================================================================
// An instrument plugged in while in its bootloader, as a failed upgrade
// leaves it, whose bootloader names no serial: its run is held as "none",
// and it comes back from its last restart naming its serial.

TEST (MainComponentNoSerialInTheBootloader, TheRunsInstrumentIsHeldAgainWithItsSerialAndItsJoystickStageReachesIt)
{
    const struct
    {
        const char* name;
        InstrumentSettings settings;
        bool osprin;
        std::vector<const char*> uploaded;
    } cases[] {
        // Its bootloader reports no other version: every other row is newer.
        { "Osprin", outdatedOsprin(), true, { "Bootloader", "Wave tables", "Synthesiser", "Key scanner", "Control surface" } },
        { "Varkolian", outdatedVarkolian(), false, { "Bootloader", "Main firmware" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto settings = c.settings;
        settings.startInBootloader = true;
        settings.bootloaderNamesSerial = false;
        MainComponentRig rig (settings, shortWaits());
        auto& main = *rig.main;
        auto& wizard = c.osprin ? (ModelWizard&) main.osprinWizard : (ModelWizard&) main.varkolianWizard;
        auto& otherWizard = c.osprin ? (ModelWizard&) main.varkolianWizard : (ModelWizard&) main.osprinWizard;

        ASSERT_TRUE (rig.connect (wizard));
        ASSERT_EQ (serialOf (wizard), Midi::UpgradeManager::serialOfNoSerial);
        main.timerCallback();
        ASSERT_EQ (main.primaryButton.getText(), "Start upgrades (" + juce::String (c.uploaded.size()) + ")");
        ASSERT_TRUE (main.keyPressed (returnKey));
        ASSERT_TRUE (rig.runUntil ([&] { return isBackAfterItsRun (wizard) || stateOf (wizard) == wizard.model.errorState; }));

        EXPECT_EQ (stateOf (wizard), ModelWizard::uploadsDoneState) << wizard.errorLines[0];
        EXPECT_THAT (imagesReceived (rig.instrument, wizard), ElementsAreArray (c.uploaded));
        EXPECT_EQ (serialOf (wizard), settings.serial) << "held again with the serial it now names";
        ASSERT_NE (deviceOf (wizard), nullptr);
        EXPECT_EQ (deviceOf (wizard)->name, settings.serial);
        EXPECT_FALSE (otherWizard.isActive());

        main.timerCallback();
        painting::save (main.createComponentSnapshot (main.getLocalBounds()),
                        "main-component-" + juce::String (c.name).toLowerCase() + "-done-from-a-bootloader-naming-no-serial");
        EXPECT_EQ (&main.getActiveWizard(), &wizard);
        ASSERT_EQ (main.primaryButton.getText(), "Next stage");
        ASSERT_TRUE (main.keyPressed (returnKey));

        // The stream reaches the instrument, and its positions the wizard,
        // until the joystick is calibrated.
        EXPECT_TRUE (rig.instrument.waitFor ([&] { return stateOf (wizard) == ModelWizard::joystickCompleteState; }, 20000));
        EXPECT_TRUE (rig.instrument.isStreaming());
        rig.answerAndRefresh();
        EXPECT_EQ (main.primaryButton.getText(), "Save calibration");
    }
}
