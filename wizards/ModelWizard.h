#pragma once

#include "wizards/JoystickCalibration.h"
#include "wizards/WizardBase.h"

#include <functional>
#include <utility>
#include <vector>

/** What the Osprin and Varkolian wizards share: holding one instrument of
    their model, its firmware list, the start and skipping of the uploads, the
    joystick stage, the finish and error states, and the maker's commands.

    States 0 to 5 are the same in both models: 0 connect, 1 firmware list,
    2 uploading, 3 uploads done, 4 joystick measuring, 5 joystick complete.
    Each model names its own finish and error states (and the Varkolian adds
    its pitch stages between).

    Threads: sysexReceived runs on the MIDI input thread; everything else on
    the message thread. `lock` (WizardBase::lock) guards `device`, `serial`,
    `state` and `joystickStreaming`, and is held for every command sent. It is
    never held across a call into the engine (uploadNextImage, restartWizard,
    startFirmware): the engine waits for replies that only the MIDI input
    thread delivers, and that thread may be waiting for this lock. Lock order:
    the scanner's lock, this lock, then the joystick model's lock or an
    output's sendLock.
*/
class ModelWizard : public WizardBase
{
public:
    enum CommonState
    {
        connectState = 0,
        firmwareListState = 1,
        uploadingState = 2,
        uploadsDoneState = 3,
        joystickMeasuringState = 4,
        joystickCompleteState = 5
    };

    /** What tells one model from the other to the shared code. */
    struct Model
    {
        const char* deviceId;   // as the instrument's INFO text names it, case-sensitive
        int finishState;
        int errorState;
    };

    /** One row of the firmware list, in upload order. The INFO key is the
        kind letter under which the instrument reports its version: 'b' marks
        the bootloader row and 'm' the main-firmware row, whose header is the
        reference of the compatibility check. */
    struct FirmwareRow
    {
        Firmware* image;
        const char* name;
        char infoKey;
    };

    ModelWizard (Midi::UpgradeManager* manager, Listener* listener, Model model,
                 juce::StringArray normalStageNames, juce::StringArray factoryStageNames);
    ~ModelWizard() override;

    // Midi::UpgradeManager::Listener
    void deviceConnected (Midi::MidiScanner::Device* device, const juce::String& serial,
                          const juce::String& deviceId, bool isBootloader) override;
    void deviceDisconnected (const juce::String& serial, const juce::String& deviceId) override;
    void sysexReceived (const juce::String& serial, const juce::String& deviceId,
                        const juce::MidiMessage& message) override;

    // WizardBase
    int getNumStages() override;
    juce::String getStageName (int index) override;
    int getCurrentStage() override;
    void paintStage (juce::Graphics& g) override;
    juce::String getPrimaryButtonText() override;
    juce::String getSecondaryButtonText() override;
    bool isActive() override;
    void primaryButtonClicked() override;
    void secondaryButtonClicked() override;
    void showError (const juce::String& line1, const juce::String& line2) override;
    void setFactoryMode (bool on) override;
    void upgradesFinished() override;
    void reset() override;

    /** The body of states 1 to 3: the firmware rows, once the instrument
        passes the compatibility check; the error state when it does not. */
    void paintFirmwareCheck (juce::Graphics& g);

    /** Moves to another state, sending what the new state asks of the
        instrument; does nothing when already there. */
    void enterState (int newState);

    void setJoystickStreaming (bool on);
    void saveJoystickCalibration();
    void skipUpgrades();

    /** Builds the rows and their choice boxes afresh from the held
        instrument's versions and enters the firmware list. Needs a device. */
    void buildImageList();

    /** Sends one maker command under the send rule: only while a device is
        held whose output may be used. Either thread. */
    void sendCommand (const juce::MidiMessage& message);

    /** A maker command: F0, the manufacturer ID, the bytes given, F7. */
    static juce::MidiMessage createMakerCommand (std::initializer_list<juce::uint8> commandAndData);

    /** Whether a message body (the bytes after F0) opens with the
        manufacturer ID and this command byte. */
    static bool isMakerMessage (const juce::uint8* body, int size, juce::uint8 command);

    /** What "Exit" does; the application's quit unless a test replaces it. */
    std::function<void()> exitApplication { [] { juce::JUCEApplication::quit(); } };

    const Model model;
    bool joystickStreaming = false;   // guarded by lock
    int state = connectState;         // guarded by lock

    /** In the uploads-done state, which only upgradesFinished enters and
        where alone it is read: the last "RUN" restarts the instrument, and
        until it is back the run is not over. Guarded by lock. */
    bool awaitingReturnAfterRun = false;
    JoystickCalibration joystickCalibration;
    const juce::StringArray factoryStageNames;
    const juce::StringArray normalStageNames;

protected:
    /** The model's firmware list; its constructor fills it once, after the
        images it points into. */
    std::vector<FirmwareRow> firmwareRows;

    /** Where the joystick stage leads, by "Skip" or "Save calibration". */
    virtual int getStateAfterJoystick();

    /** Sent on entry into the joystick stage, before streaming is on. */
    virtual void sendJoystickStageRequest() {}

    /** Asks the instrument announced again in this wizard's stage (back from
        a restart, or plugged in again) for what the stage awaits from it and
        may have asked while it was away: the joystick stream. `lock` is held.
        Message thread. */
    virtual void askReturningInstrument();

    /** Sent on every entry into a state by enterState, last before the move. */
    virtual void sendStateCommand (int newState) { juce::ignoreUnused (newState); }

    /** Every message of the held instrument, after the joystick model has
        seen it; `lock` is held. MIDI input thread. */
    virtual void handleInstrumentMessage (const juce::uint8* body, int size) { juce::ignoreUnused (body, size); }

private:
    /** The state and whether a device is held, read together under the lock. */
    std::pair<int, bool> readButtonContext();

    /** Whether the wizard keeps the instrument it holds when another one is
        announced, of either model: from the start of a run until the
        instrument is back after its last restart, and in the error that ended
        a run, until "Exit". Only the held instrument itself, announced again,
        is taken up, or any of the model where the serial held or announced
        is the engine's "none". `lock` is held. Message thread. */
    bool keepsInstrument() const;

    void startUploads();
    void runAgain();
    int getMainRowIndex() const;
    const Firmware& getMainImage() const;

    JUCE_DECLARE_NON_COPYABLE (ModelWizard)
};
