#include "wizards/ModelWizard.h"

#include "wizards/Fonts.h"

namespace
{
constexpr juce::uint8 manufacturerId[] = { 0x00, 0x5e, 0x33 };

constexpr int choiceBoxX = 512;
constexpr int firstChoiceBoxY = 92;
constexpr int rowPitch = 64;
} // namespace

ModelWizard::ModelWizard (Midi::UpgradeManager* upgradeManager, Listener* wizardListener, Model modelToUse,
                          juce::StringArray normalNames, juce::StringArray factoryNames)
    : WizardBase (upgradeManager, wizardListener),
      model (modelToUse),
      factoryStageNames (std::move (factoryNames)),
      normalStageNames (std::move (normalNames))
{
    serial = noSerial;
}

ModelWizard::~ModelWizard() = default;

//==============================================================================
// From the upgrade engine

void ModelWizard::deviceConnected (Midi::MidiScanner::Device* announced, const juce::String& announcedSerial,
                                   const juce::String& deviceId, bool)
{
    const juce::ScopedLock sl (lock);
    const auto heldSerial = serial;
    const bool ownModel = deviceId == model.deviceId;
    const bool sameSerial = ownModel && announcedSerial == heldSerial;

    // An instrument whose bootloader names no serial is held as the engine's
    // "none" during its run, and comes back from the last restart with the
    // serial its firmware names. Where either side is "none", no serial tells
    // the held instrument from another of the model, so, as the engine does
    // for its records, one of the model counts as the held one.
    const bool serialUnknown = heldSerial == Midi::UpgradeManager::serialOfNoSerial
                            || announcedSerial == Midi::UpgradeManager::serialOfNoSerial;
    const bool heldInstrument = sameSerial || (ownModel && serialUnknown);

    // Another instrument plugged in during a run must not take it away: the
    // run's later reports would be ignored and it would stop halfway, perhaps
    // after the bootloader updater, or send the rest to an instrument nobody
    // chose. Nor may it hide the error that ended a run.
    if (keepsInstrument() && ! heldInstrument)
        return;

    if (! ownModel)
    {
        serial = noSerial;
        device = nullptr;
    }
    else
    {
        // Only an instrument that names the serial held is known to be the
        // one whose versions the list shows.
        const bool alreadyHeld = device != nullptr && sameSerial;

        // The run's instrument is back from the restart that ended it.
        if (heldInstrument)
            awaitingReturnAfterRun = false;

        serial = announcedSerial;
        device = announced;

        // A list left on show while the instrument was away, or given up to
        // another model, is rebuilt from the instrument now announced. The
        // instrument that is held already (announced again by startFirmware
        // while the uploads are being skipped) keeps the list as it is.
        if (state == connectState || (state == firmwareListState && ! alreadyHeld))
            buildImageList();

        if (! alreadyHeld)
            askReturningInstrument();
    }

    // The main component shows whichever wizard holds a serial, and the body
    // of the current stage depends on the device held: tell it of either.
    if (serial != heldSerial || device != nullptr)
        listener->wizardChanged();
}

void ModelWizard::deviceDisconnected (const juce::String& lostSerial, const juce::String&)
{
    const juce::ScopedLock sl (lock);

    if (lostSerial != serial || device == nullptr)
        return;

    device = nullptr;
    listener->wizardChanged();   // the firmware list hides its buttons while the instrument is away
}

void ModelWizard::sysexReceived (const juce::String& messageSerial, const juce::String&,
                                 const juce::MidiMessage& message)
{
    const Midi::MessageBody body (message);

    const juce::ScopedLock sl (lock);

    if (device == nullptr || messageSerial != serial)
        return;

    if (joystickCalibration.handleSysEx (body.bytes, body.size))
    {
        listener->wizardRepaintNeeded (false);

        if (state == joystickMeasuringState && joystickCalibration.isComplete())
            enterState (joystickCompleteState);

        return;
    }

    handleInstrumentMessage (body.bytes, body.size);
}

//==============================================================================
// Stages and buttons

int ModelWizard::getNumStages()
{
    return (factoryMode ? factoryStageNames : normalStageNames).size();
}

juce::String ModelWizard::getStageName (int index)
{
    return (factoryMode ? factoryStageNames : normalStageNames)[index];
}

int ModelWizard::getCurrentStage()
{
    const juce::ScopedLock sl (lock);

    switch (state)
    {
        case connectState:            return 0;
        case firmwareListState:
        case uploadingState:
        case uploadsDoneState:        return 1;
        case joystickMeasuringState:
        case joystickCompleteState:   return 2;
        default:                      break;
    }

    if (state == model.finishState)
        return getNumStages() - 1;

    return -1;
}

juce::String ModelWizard::getPrimaryButtonText()
{
    const juce::ScopedLock sl (lock);

    switch (state)
    {
        // With the instrument away there is nothing to upload to or skip.
        case firmwareListState:       return device != nullptr ? getUpgradeButtonText() : juce::String();
        case uploadsDoneState:        return "Next stage";
        case joystickCompleteState:   return "Save calibration";
        default:                      break;
    }

    if (state == model.finishState)
        return factoryMode ? "Run again" : "Exit";

    if (state == model.errorState)
        return "Exit";

    return {};
}

juce::String ModelWizard::getSecondaryButtonText()
{
    const juce::ScopedLock sl (lock);

    switch (state)
    {
        case firmwareListState:       return device != nullptr && numToUpgrade > 0 ? "Skip" : "";
        case joystickMeasuringState:
        case joystickCompleteState:   return "Skip";
        default:                      break;
    }

    if (state == model.finishState && factoryMode)
        return "Exit";

    return {};
}

bool ModelWizard::isActive()
{
    const juce::ScopedLock sl (lock);
    return serial != noSerial;
}

std::pair<int, bool> ModelWizard::readButtonContext()
{
    // The buttons' actions call into the engine, so they decide on a copy
    // taken under the lock and act with it released.
    const juce::ScopedLock sl (lock);
    return { state, device != nullptr };
}

void ModelWizard::primaryButtonClicked()
{
    const auto [current, holdsDevice] = readButtonContext();

    if (current == firmwareListState)
    {
        if (holdsDevice)
        {
            if (numToUpgrade > 0)
                startUploads();
            else
                skipUpgrades();
        }
    }
    else if (current == uploadsDoneState)
    {
        enterState (joystickMeasuringState);
    }
    else if (current == joystickCompleteState)
    {
        saveJoystickCalibration();
    }
    else if (current == model.finishState)
    {
        if (factoryMode)
            runAgain();
        else
            exitApplication();
    }
    else if (current == model.errorState)
    {
        exitApplication();
    }
}

void ModelWizard::secondaryButtonClicked()
{
    const auto [current, holdsDevice] = readButtonContext();

    if (current == firmwareListState)
    {
        if (holdsDevice)
            skipUpgrades();
    }
    else if (current == joystickMeasuringState || current == joystickCompleteState)
    {
        enterState (getStateAfterJoystick());
    }
    else if (current == model.finishState && factoryMode)
    {
        exitApplication();
    }
}

int ModelWizard::getStateAfterJoystick()
{
    return model.finishState;
}

//==============================================================================
// Transitions

void ModelWizard::enterState (int newState)
{
    const juce::ScopedLock sl (lock);

    if (newState == state)
        return;

    if (newState == joystickMeasuringState)
    {
        joystickCalibration.reset();
        sendJoystickStageRequest();
        setJoystickStreaming (true);
    }
    else if (newState != joystickCompleteState)
    {
        setJoystickStreaming (false);
    }

    sendStateCommand (newState);
    state = newState;
    listener->wizardChanged();
}

void ModelWizard::askReturningInstrument()
{
    // The joystick stage may have begun while the instrument was still
    // restarting (a quick "Next stage" after the last upload's RUN, or "Skip"
    // with the instrument in its bootloader): the streaming request then went
    // to ports that were already gone, and the stage could never end.
    if (joystickStreaming && (state == joystickMeasuringState || state == joystickCompleteState))
        sendCommand (JoystickCalibration::createStreamingMessage (true));
}

void ModelWizard::setJoystickStreaming (bool on)
{
    const juce::ScopedLock sl (lock);

    if (on == joystickStreaming)
        return;

    joystickStreaming = on;
    sendCommand (JoystickCalibration::createStreamingMessage (on));
}

void ModelWizard::buildImageList()
{
    const juce::ScopedLock sl (lock);
    jassert (device != nullptr);

    if (device == nullptr)
        return;

    // This wizard's earlier boxes go with the rows they wrote to, so that its
    // box i is the box of row i. The other wizard's boxes are its own: the
    // main component shows them only while that wizard is the active one.
    listener->removeChoiceBoxes (*this);
    rows.clear();

    for (const auto& row : firmwareRows)
        addImageRow (device->infoText.getValue (row.infoKey), *row.image, row.name, row.infoKey == 'b');

    for (int i = 0; i < rows.size(); ++i)
        listener->addChoiceBox (*this, getChoiceOptions (*rows.getUnchecked (i)), choiceBoxX,
                                firstChoiceBoxY + rowPitch * i);

    updateUpgradeCount();
    enterState (firmwareListState);
}

void ModelWizard::startUploads()
{
    listener->removeChoiceBoxes (*this);
    currentRow = -1;

    // Uploading the bootloader updater always uploads the main firmware after it.
    if (auto* bootloaderRow = rows[0]; bootloaderRow != nullptr && bootloaderRow->shouldUpgrade())
        if (auto* mainRow = rows[getMainRowIndex()])
            mainRow->optional = false;

    // Set before the engine is called: an error it reports from inside the
    // call puts the wizard into its error state, which must stay on show.
    {
        const juce::ScopedLock sl (lock);
        state = uploadingState;
    }
    listener->wizardChanged();

    uploadNextImage();
}

void ModelWizard::skipUpgrades()
{
    listener->removeChoiceBoxes (*this);

    Midi::MidiScanner::Device* held;
    {
        const juce::ScopedLock sl (lock);
        held = device;
    }

    if (held != nullptr)
        manager->startFirmware (held);

    enterState (joystickMeasuringState);
}

void ModelWizard::saveJoystickCalibration()
{
    const juce::ScopedLock sl (lock);
    const auto values = joystickCalibration.getCalibrationValues();

    for (int i = 0; i < (int) values.size(); ++i)
        sendCommand (JoystickCalibration::createCalibrationValueMessage (i, values[(size_t) i]));

    enterState (getStateAfterJoystick());
}

void ModelWizard::runAgain()
{
    restartWizard();
    listener->wizardChanged();
}

void ModelWizard::showError (const juce::String& line1, const juce::String& line2)
{
    const juce::ScopedLock sl (lock);
    state = model.errorState;
    WizardBase::showError (line1, line2);
}

void ModelWizard::setFactoryMode (bool on)
{
    WizardBase::setFactoryMode (on);

    const juce::ScopedLock sl (lock);

    // The gesture reaches both model wizards: only the one on show rebuilds,
    // and only with its instrument there to read; otherwise the list is
    // rebuilt when the instrument is announced again.
    if (state != firmwareListState || serial == noSerial || device == nullptr)
        return;

    buildImageList();
    listener->wizardChanged();
}

void ModelWizard::upgradesFinished()
{
    {
        const juce::ScopedLock sl (lock);
        state = uploadsDoneState;

        // An instrument in its bootloader was just asked to run its firmware:
        // the run goes on until it is back.
        awaitingReturnAfterRun = device != nullptr && device->isBootloader;
    }
    listener->wizardChanged();
}

bool ModelWizard::keepsInstrument() const
{
    if (serial == noSerial)
        return false;

    return state == uploadingState
        || (state == uploadsDoneState && awaitingReturnAfterRun)
        || (state == model.errorState && uploadFailed);
}

void ModelWizard::reset()
{
    const juce::ScopedLock sl (lock);
    joystickStreaming = false;
    device = nullptr;
    serial = noSerial;
    state = connectState;
    errorLines[0] = {};
    errorLines[1] = {};
}

//==============================================================================
// Commands

void ModelWizard::sendCommand (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);

    if (device != nullptr && device->outputReady && device->outputPort != nullptr)
        device->outputPort->sendMessage (message);
}

juce::MidiMessage ModelWizard::createMakerCommand (std::initializer_list<juce::uint8> commandAndData)
{
    juce::uint8 body[16];
    jassert (sizeof (manufacturerId) + commandAndData.size() <= sizeof (body));

    std::copy (std::begin (manufacturerId), std::end (manufacturerId), body);
    std::copy (commandAndData.begin(), commandAndData.end(), body + sizeof (manufacturerId));

    return juce::MidiMessage::createSysExMessage (body, (int) (sizeof (manufacturerId) + commandAndData.size()));
}

bool ModelWizard::isMakerMessage (const juce::uint8* body, int size, juce::uint8 command)
{
    return size > (int) sizeof (manufacturerId)
        && std::equal (std::begin (manufacturerId), std::end (manufacturerId), body)
        && body[sizeof (manufacturerId)] == command;
}

//==============================================================================
// Painting

void ModelWizard::paintStage (juce::Graphics& g)
{
    const juce::ScopedLock sl (lock);

    g.setFont (makeFont (16.0f, juce::Font::plain));
    g.setColour (juce::Colours::white);

    switch (state)
    {
        case connectState:
            drawTextLine (g, 0.0f, "Plug in your synthesiser.");
            return;

        case firmwareListState:
        case uploadingState:
        case uploadsDoneState:
            paintFirmwareCheck (g);
            return;

        case joystickMeasuringState:
        case joystickCompleteState:
            drawTextLine (g, 0.0f, "To calibrate the joystick:");
            drawTextLine (g, 1.2f, "1.  Move it around in the biggest circle you can:");
            drawTextLine (g, 2.2f, "     not too fast, and at least three complete times.");
            drawTextLine (g, 3.4f, "2.  Then let it rest in the middle for two seconds or more.");
            joystickCalibration.paint (g);
            return;

        default:
            break;
    }

    if (state == model.finishState)
    {
        drawTextLine (g, 0.0f, "All completed!");
    }
    else if (state == model.errorState)
    {
        drawTextLine (g, 0.0f, errorLines[0]);
        drawTextLine (g, 1.0f, errorLines[1]);
    }
}

void ModelWizard::paintFirmwareCheck (juce::Graphics& g)
{
    const juce::ScopedLock sl (lock);

    if (device == nullptr)
        return;

    juce::String message, details;

    if (! Midi::UpgradeManager::checkCompatibility (device->infoText, getMainImage().getHeader(), message, details))
    {
        showError (message, details);
        return;
    }

    for (int i = 0; i < rows.size(); ++i)
        paintImageRow (g, i, *rows.getUnchecked (i));

    if (rows.size() > 0 && rows.getUnchecked (0)->shouldUpgrade())
        paintBootloaderCaution (g);
}

int ModelWizard::getMainRowIndex() const
{
    for (size_t i = 0; i < firmwareRows.size(); ++i)
        if (firmwareRows[i].infoKey == 'm')
            return (int) i;

    jassertfalse;   // every model carries a main firmware
    return 0;
}

const Firmware& ModelWizard::getMainImage() const
{
    return *firmwareRows[(size_t) getMainRowIndex()].image;
}
