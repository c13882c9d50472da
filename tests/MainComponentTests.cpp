#include "PaintingHelpers.h"
#include "support/SimulatedInstrument.h"
#include "ui/MainComponent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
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
    explicit MainComponentRig (InstrumentSettings settings = upToDateOsprin())
        : main (std::make_unique<MainComponent> (bus)),
          instrument (bus, std::move (settings))
    {
    }

    ~MainComponentRig()
    {
        main.reset();
        instrument.unplug();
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
            instrument.waitIdle();
            bus.waitUntilDelivered();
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
