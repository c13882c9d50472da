#include "wizards/VarkolianWizard.h"

namespace
{
constexpr juce::uint8 pitchLevelCommand = 0x01;
constexpr juce::uint8 storedLevelsRequest = 0x10;
constexpr juce::uint8 storedLevelsReply = 0x50;

// The reply's body: the manufacturer ID and the command byte, twelve bytes
// this program does not read, then the two stored levels.
constexpr int stored2VOffset = 16;
constexpr int stored5VOffset = 17;
constexpr int storedLevelsBodySize = 18;
} // namespace

VarkolianWizard::VarkolianWizard (Midi::UpgradeManager* upgradeManager, WizardBase::Listener* wizardListener)
    : ModelWizard (upgradeManager, wizardListener, { "varkolin", finishState, errorState },
                   { "Connect", "Upgrade firmware", "Calibrate joystick", "Finish" },
                   { "Connect", "Check firmware", "Calibrate joystick", "Calibrate 2V pitch", "Calibrate 5V pitch",
                     "Finish" })
{
    firmwareRows = {
        { &bootloaderImage, "Bootloader", 'b' },
        { &mainImage, "Main firmware", 'm' },
    };
}

VarkolianWizard::~VarkolianWizard() = default;

//==============================================================================
int VarkolianWizard::getCurrentStage()
{
    const juce::ScopedLock sl (lock);

    switch (state)
    {
        case pitch2VState: return 3;
        case pitch5VState: return 4;
        default:           return ModelWizard::getCurrentStage();
    }
}

void VarkolianWizard::paintStage (juce::Graphics& g)
{
    const juce::ScopedLock sl (lock);

    if (state != pitch2VState && state != pitch5VState)
    {
        ModelWizard::paintStage (g);
        return;
    }

    drawTextLine (g, 0.0f, "Measure the voltage on the 'KEYS Pitch' jack.");
    drawTextLine (g, 1.0f, state == pitch2VState ? "Adjust the slider until it is 2.00 V."
                                                 : "Adjust the slider until it is 5.00 V.");
}

juce::String VarkolianWizard::getPrimaryButtonText()
{
    const juce::ScopedLock sl (lock);

    switch (state)
    {
        case pitch2VState: return "Save 2V level";
        case pitch5VState: return "Save 5V level";
        default:           return ModelWizard::getPrimaryButtonText();
    }
}

juce::String VarkolianWizard::getSecondaryButtonText()
{
    const juce::ScopedLock sl (lock);

    if (state == pitch2VState || state == pitch5VState)
        return "Skip";

    return ModelWizard::getSecondaryButtonText();
}

void VarkolianWizard::primaryButtonClicked()
{
    int current;
    {
        const juce::ScopedLock sl (lock);
        current = state;
    }

    // The instrument has been receiving every slider change, so saving sends
    // nothing of its own: the next state's point follows.
    if (current == pitch2VState)
        enterState (pitch5VState);
    else if (current == pitch5VState)
        enterState (finishState);
    else
        ModelWizard::primaryButtonClicked();
}

void VarkolianWizard::secondaryButtonClicked()
{
    int current;
    {
        const juce::ScopedLock sl (lock);
        current = state;
    }

    if (current != pitch2VState && current != pitch5VState)
    {
        ModelWizard::secondaryButtonClicked();
        return;
    }

    // Skipping a pitch stage puts back the level the instrument reported.
    const juce::ScopedLock sl (lock);

    if (current == pitch2VState)
    {
        level2V = deviceLevel2V;
        sendPitchLevel (note2V, level2V);
        enterState (pitch5VState);
    }
    else
    {
        level5V = deviceLevel5V;
        sendPitchLevel (note5V, level5V);
        enterState (finishState);
    }
}

void VarkolianWizard::reset()
{
    const juce::ScopedLock sl (lock);
    ModelWizard::reset();
    level2V = level5V = deviceLevel2V = deviceLevel5V = defaultLevel;
}

//==============================================================================
void VarkolianWizard::sendPitchLevel (juce::uint8 note, juce::uint8 level)
{
    jassert (note <= 0x7f && level <= 0x7f);
    sendCommand (createMakerCommand ({ pitchLevelCommand, note, level }));
}

int VarkolianWizard::getStateAfterJoystick()
{
    return factoryMode ? pitch2VState : finishState;
}

void VarkolianWizard::sendJoystickStageRequest()
{
    sendCommand (createMakerCommand ({ storedLevelsRequest }));
}

void VarkolianWizard::askReturningInstrument()
{
    // The stored levels are asked for on entry into the joystick stage, which
    // may have come while the instrument was restarting; without them "Skip"
    // in a pitch stage would overwrite its calibrated levels with the middle
    // one. Asked before the stream, as on entry.
    if (state >= joystickMeasuringState && state <= pitch5VState)
        sendJoystickStageRequest();

    ModelWizard::askReturningInstrument();
}

void VarkolianWizard::sendStateCommand (int newState)
{
    switch (newState)
    {
        case pitch2VState: sendPitchLevel (note2V, level2V); break;
        case pitch5VState: sendPitchLevel (note5V, level5V); break;
        default:           sendPitchLevel (0, 0); break;
    }
}

void VarkolianWizard::handleInstrumentMessage (const juce::uint8* body, int size)
{
    if (size < storedLevelsBodySize || ! isMakerMessage (body, size, storedLevelsReply))
        return;

    // Data bytes of a system-exclusive message: anything above 7F is not a
    // level, and would corrupt the pitch-level command that sends it back.
    level2V = deviceLevel2V = (juce::uint8) (body[stored2VOffset] & 0x7f);
    level5V = deviceLevel5V = (juce::uint8) (body[stored5VOffset] & 0x7f);
}
