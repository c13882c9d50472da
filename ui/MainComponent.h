#pragma once

#include "midi/UpgradeManager.h"
#include "ui/ComboLookAndFeel.h"
#include "ui/GUIButton.h"
#include "ui/GUISlider.h"
#include "ui/HeaderImages.h"
#include "wizards/OsprinWizard.h"
#include "wizards/VarkolianWizard.h"

#include <atomic>

/** The content of the main window and the root of the program's objects. It
    owns the scanner, the engine, the three wizards and every control, paints
    the active wizard inside the frame, and forwards the buttons, the keys and
    the choice boxes to the active wizard, the pitch slider to the Varkolian
    wizard and the factory-mode gesture to both model wizards.

    Every wizard's choice boxes are kept with the wizard that asked for them:
    a box writes its choice into its own wizard's rows, and only the active
    wizard's boxes are on show. A new box starts hidden; the refresh, which
    every new box asks for, shows the boxes of the wizard then active and
    hides all others.

    Message thread only, but for wizardChanged and wizardRepaintNeeded, which
    a wizard may call on the MIDI input thread: they only set a flag and ask
    for a refresh.
*/
class MainComponent : public juce::Component,
                      public GUIButton::Listener,
                      public GUISlider::Listener,
                      public juce::ComboBox::Listener,
                      public WizardBase::Listener,
                      public juce::Timer,
                      private juce::AsyncUpdater
{
public:
    /** Builds everything and starts the search for instruments on `ports`
        (the computer's MIDI ports unless a test gives others). */
    explicit MainComponent (Midi::PortSystem& ports = Midi::PortSystem::getJucePorts(),
                            Midi::UpgradeManager::Timeouts timeouts = {});

    /** Stops all MIDI input before any member goes. */
    ~MainComponent() override;

    /** The wizard on screen: the Osprin wizard while it holds an instrument,
        else the Varkolian wizard while it holds one, else the connect wizard;
        but while both hold one, the wizard that was on screen. Message
        thread. */
    WizardBase& getActiveWizard();

    /** The refresh: one-shot, 10 ms after the first request of a burst. */
    void timerCallback() override;

    // WizardBase::Listener. The box functions may be called with the asking
    // wizard's lock held, so they take no wizard's lock: the active wizard,
    // which the other wizards' locks decide, is looked up at the refresh.
    void wizardChanged() override;
    void wizardRepaintNeeded (bool updateControls) override;
    void removeChoiceBoxes (WizardBase& wizard) override;
    int addChoiceBox (WizardBase& wizard, const juce::StringArray& options, int x, int y) override;

    // The controls
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (GUIButton* button) override;
    void sliderValueChanged (juce::uint8 value) override;

    // juce::Component
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void resized() override;
    void paint (juce::Graphics& g) override;

    ComboLookAndFeel comboLookAndFeel;
    Midi::MidiScanner midiScanner;
    Midi::UpgradeManager upgradeManager;
    ConnectWizard connectWizard;
    VarkolianWizard varkolianWizard;
    OsprinWizard osprinWizard;
    HeaderImages headerImages;
    GUIButton secondaryButton;
    GUIButton primaryButton;
    /** A choice box of a firmware list, with the wizard that asked for it. */
    struct ChoiceBox : juce::ComboBox
    {
        explicit ChoiceBox (WizardBase& wizard) : owner (wizard) {}

        WizardBase& owner;
    };

    juce::OwnedArray<ChoiceBox> choiceBoxes;
    GUISlider pitchSlider;

    /** The next refresh reads the button texts and the slider again. Set on
        either thread, taken on the message thread. */
    std::atomic<bool> controlsNeedUpdate { false };

private:
    /** The wizard that getActiveWizard last gave. Message thread only. */
    WizardBase* wizardOnShow = &connectWizard;

    /** Starts the refresh timer unless it runs. A request from the MIDI input
        thread reaches the message thread first, through the async update. */
    void requestRefresh();
    void handleAsyncUpdate() override;

    /** Shows the active wizard's choice boxes and hides every other one. */
    void showActiveChoiceBoxes();

    /** The row of its wizard that the box belongs to: its index among the
        boxes of the same wizard. */
    int rowIndexOfBox (const ChoiceBox& box) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
