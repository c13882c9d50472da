#pragma once

#include "firmware/Images.h"
#include "wizards/ModelWizard.h"

/** The wizard of the Varkolian (device ID "varkolin"): its two firmware
    images against the instrument's versions, the uploads, the joystick
    calibration and, in factory mode, the 2 V and 5 V levels of the pitch
    output. States 0 to 5 as ModelWizard, 6 the 2 V pitch stage, 7 the 5 V
    pitch stage, 8 finish, 9 error.

    Built by the main component as a member, after the connect wizard; the
    engine and the listener must outlive it. Threads and locking as
    ModelWizard; `lock` also guards the four levels. The main component reads
    `state`, `level2V` and `level5V`, and stores a slider level with its
    sendPitchLevel, under `lock`.
*/
class VarkolianWizard : public ModelWizard
{
public:
    enum State
    {
        pitch2VState = 6,
        pitch5VState = 7,
        finishState = 8,
        errorState = 9
    };

    static constexpr juce::uint8 note2V = 36;
    static constexpr juce::uint8 note5V = 72;
    static constexpr juce::uint8 defaultLevel = 64;

    VarkolianWizard (Midi::UpgradeManager* manager, WizardBase::Listener* listener);
    ~VarkolianWizard() override;

    int getCurrentStage() override;
    void paintStage (juce::Graphics& g) override;
    juce::String getPrimaryButtonText() override;
    juce::String getSecondaryButtonText() override;
    void primaryButtonClicked() override;
    void secondaryButtonClicked() override;
    void reset() override;

    /** Sets the level of one calibration point of the pitch output: note 36
        for 2 V, note 72 for 5 V; note 0 with level 0 leaves calibration.
        Either thread; sent under the send rule. */
    void sendPitchLevel (juce::uint8 note, juce::uint8 level);

    // Held by value with their bytes; the firmware rows point into them.
    VarkolianBlug bootloaderImage;
    VarkolianMain mainImage;

    // Guarded by lock: the levels being set, and those the instrument last
    // reported (the MIDI input thread stores a reply; the message thread reads
    // them and the main component stores slider levels).
    juce::uint8 level2V = defaultLevel;
    juce::uint8 level5V = defaultLevel;
    juce::uint8 deviceLevel2V = defaultLevel;
    juce::uint8 deviceLevel5V = defaultLevel;

protected:
    int getStateAfterJoystick() override;
    void sendJoystickStageRequest() override;
    void askReturningInstrument() override;
    void sendStateCommand (int newState) override;
    void handleInstrumentMessage (const juce::uint8* body, int size) override;

private:
    JUCE_DECLARE_NON_COPYABLE (VarkolianWizard)
};
