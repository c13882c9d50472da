#include "ui/MainComponent.h"

#include "ui/WizardFrame.h"

#include <algorithm>

namespace
{
    constexpr int refreshMs = 10;
    constexpr int scanMs = 400;
    constexpr int factoryZoneWidth = 200;
    constexpr int factoryZoneBottom = 38;

    // The Varkolian's pitch stages and the notes that stand for their levels.
    constexpr int pitch2VState = VarkolianWizard::pitch2VState;
    constexpr int pitch5VState = VarkolianWizard::pitch5VState;
    constexpr juce::uint8 note2V = VarkolianWizard::note2V;
    constexpr juce::uint8 note5V = VarkolianWizard::note5V;
} // namespace

MainComponent::MainComponent (Midi::PortSystem& ports, Midi::UpgradeManager::Timeouts timeouts)
    : midiScanner (ports),
      upgradeManager (midiScanner, timeouts),
      connectWizard (&upgradeManager, this),
      varkolianWizard (&upgradeManager, this),
      osprinWizard (&upgradeManager, this),
      secondaryButton (this),
      primaryButton (this),
      pitchSlider (this)
{
    midiScanner.synthPortNames.add ("Orvel Varkolian");
    midiScanner.synthPortNames.add ("Orvel Osprin");
    midiScanner.bootloaderPortNames.add ("Orvel Bootloader");

    setWantsKeyboardFocus (true);

    // No look-and-feel of our own and no parent yet: this sets the colour in
    // JUCE's default look-and-feel, which paint() reads back.
    getLookAndFeel().setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff262626));

    setSize (680, 512);

    secondaryButton.setSize (88, 24);
    secondaryButton.setText ("Skip");
    addAndMakeVisible (secondaryButton);

    primaryButton.setSize (160, 24);
    primaryButton.setText ("Default");
    primaryButton.highlighted = true;
    addAndMakeVisible (primaryButton);

    addAndMakeVisible (pitchSlider);

    resized();
    wizardChanged();

    midiScanner.startTimer (scanMs);
}

MainComponent::~MainComponent()
{
    // From here on no incoming message reaches the engine or a wizard; the
    // members then go in reverse order of construction.
    midiScanner.stopScanning();
    cancelPendingUpdate();
}

WizardBase& MainComponent::getActiveWizard()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const bool osprinActive = osprinWizard.isActive();
    const bool varkolianActive = varkolianWizard.isActive();

    // Both hold an instrument only when one kept its own through a run while
    // the other took one: the screen stays with the one that had it, so that
    // no start is offered over a run under way and its progress and error
    // stay on show.
    if (osprinActive && varkolianActive && wizardOnShow == &varkolianWizard)
        return varkolianWizard;

    if (osprinActive)
        wizardOnShow = &osprinWizard;
    else if (varkolianActive)
        wizardOnShow = &varkolianWizard;
    else
        wizardOnShow = &connectWizard;

    return *wizardOnShow;
}

void MainComponent::timerCallback()
{
    stopTimer();

    if (controlsNeedUpdate.exchange (false))
    {
        auto showButton = [] (GUIButton& button, const juce::String& text)
        {
            button.setVisible (text.isNotEmpty());
            button.setText (text);
        };
        showButton (secondaryButton, getActiveWizard().getSecondaryButtonText());
        showButton (primaryButton, getActiveWizard().getPrimaryButtonText());

        if (varkolianWizard.isActive())
        {
            int state;
            juce::uint8 level;
            {
                const juce::ScopedLock sl (varkolianWizard.lock);
                state = varkolianWizard.state;
                level = state == pitch5VState ? varkolianWizard.level5V : varkolianWizard.level2V;
            }
            // The slider tells its listener when the value changes, which
            // takes the wizard's lock again: call it with the lock released.
            pitchSlider.setVisible (state == pitch2VState || state == pitch5VState);
            pitchSlider.setValue (level);
        }
        else
        {
            pitchSlider.setVisible (false);
        }
    }

    // Which wizard is active can change without a box being added (a wizard
    // gives its instrument up, or takes one), so every refresh decides it.
    showActiveChoiceBoxes();
    repaint();
}

void MainComponent::showActiveChoiceBoxes()
{
    const auto* active = &getActiveWizard();

    for (auto* box : choiceBoxes)
        box->setVisible (&box->owner == active);
}

void MainComponent::requestRefresh()
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
    {
        if (! isTimerRunning())
            startTimer (refreshMs);
    }
    else
    {
        triggerAsyncUpdate();
    }
}

void MainComponent::handleAsyncUpdate()
{
    requestRefresh();
}

void MainComponent::wizardChanged()
{
    controlsNeedUpdate = true;
    requestRefresh();
}

void MainComponent::wizardRepaintNeeded (bool updateControls)
{
    if (updateControls)
        controlsNeedUpdate = true;
    requestRefresh();
}

void MainComponent::removeChoiceBoxes (WizardBase& wizard)
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (int i = choiceBoxes.size(); --i >= 0;)
        if (&choiceBoxes.getUnchecked (i)->owner == &wizard)
            choiceBoxes.remove (i);
}

int MainComponent::addChoiceBox (WizardBase& wizard, const juce::StringArray& options, int x, int y)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* box = choiceBoxes.add (new ChoiceBox (wizard));
    box->addListener (this);
    box->setBounds (x, y, 140, 24);
    box->addItemList (options, 1);
    box->setSelectedItemIndex (0, juce::sendNotificationAsync);
    box->setLookAndFeel (&comboLookAndFeel);
    box->setEnabled (options.size() > 1);
    // A box never keeps the keyboard focus after a click, so Return still
    // reaches the primary button instead of opening the box again.
    box->setWantsKeyboardFocus (false);

    // Hidden until the refresh finds its wizard active: the asking wizard
    // holds its lock here, and the active wizard is decided by the others'.
    addChildComponent (box);
    requestRefresh();

    return rowIndexOfBox (*box);
}

int MainComponent::rowIndexOfBox (const ChoiceBox& box) const
{
    int row = 0;

    for (auto* other : choiceBoxes)
    {
        if (other == &box)
            break;
        if (&other->owner == &box.owner)
            ++row;
    }

    return row;
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    // The box's own wizard, active or not: a box built for one wizard's list
    // never changes another wizard's rows.
    const auto found = std::find (choiceBoxes.begin(), choiceBoxes.end(), box);
    if (found == choiceBoxes.end())
        return;

    const auto& choiceBox = **found;
    auto& wizard = choiceBox.owner;
    auto* row = wizard.rows[rowIndexOfBox (choiceBox)];
    if (row == nullptr)
        return;

    row->choice = choiceBox.getSelectedId() - 1;
    wizard.updateUpgradeCount();
}

void MainComponent::buttonClicked (GUIButton* button)
{
    if (button == &primaryButton)
        getActiveWizard().primaryButtonClicked();
    else if (button == &secondaryButton)
        getActiveWizard().secondaryButtonClicked();

    if (! isTimerRunning())
        startTimer (refreshMs);
}

void MainComponent::sliderValueChanged (juce::uint8 value)
{
    const juce::ScopedLock sl (varkolianWizard.lock);

    if (varkolianWizard.state == pitch5VState)
    {
        varkolianWizard.level5V = value;
        varkolianWizard.sendPitchLevel (note5V, value);
    }
    else if (varkolianWizard.state == pitch2VState)
    {
        varkolianWizard.level2V = value;
        varkolianWizard.sendPitchLevel (note2V, value);
    }
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();

    if (code == juce::KeyPress::returnKey || code == juce::KeyPress::escapeKey)
    {
        auto& button = code == juce::KeyPress::returnKey ? primaryButton : secondaryButton;
        if (! button.isVisible())
            return false;
        buttonClicked (&button);
        return true;
    }

    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey)
    {
        if (! pitchSlider.isVisible())
            return false;
        const auto value = pitchSlider.getValue();
        if (code == juce::KeyPress::leftKey && value > 0)
            pitchSlider.setValue ((juce::uint8) (value - 1));
        else if (code == juce::KeyPress::rightKey && value < GUISlider::maxValue)
            pitchSlider.setValue ((juce::uint8) (value + 1));
        return true;
    }

    return false;
}

void MainComponent::mouseDown (const juce::MouseEvent& e)
{
    if (e.getNumberOfClicks() != 3 || e.getMouseDownX() < getWidth() - factoryZoneWidth
        || e.getMouseDownY() > factoryZoneBottom)
        return;

    varkolianWizard.setFactoryMode (true);
    osprinWizard.setFactoryMode (true);
    wizardChanged();
}

void MainComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    primaryButton.setTopLeftPosition (w - 172, h - 32);
    secondaryButton.setTopLeftPosition (w - 280, h - 32);
    pitchSlider.setBounds (196, 160, w - 208, 48);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    paintWizardFrame (headerImages, g, getWidth(), getHeight(), getActiveWizard());
}
