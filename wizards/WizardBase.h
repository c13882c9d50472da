#pragma once

#include "firmware/Firmware.h"
#include "midi/UpgradeManager.h"

/** One row of a firmware list: a carried image against the instrument's
    version of it, the user's choice and the row's upload status. */
struct ImageRow
{
    enum Status
    {
        NotToUpload = 0,
        Queued = 1,
        Connecting = 2,
        Sending = 3,
        Restarting = 4,
        Done = 5
    };

    /** Whether the row is to be uploaded: always once `optional` is cleared,
        else by the choice its box offers. */
    bool shouldUpgrade() const;

    Firmware* image = nullptr;
    juce::String name;
    juce::String deviceVersion;
    juce::String availableVersion;
    bool isBootloader = false;
    bool optional = true;
    bool newer = false;
    bool reloadAllowed = false;
    int choice = 0;
    int status = Queued;
    float progress = 0.0f;
};

/** The model and controller behind one screen of the application. A wizard is
    no component: the main component asks the active wizard for its stages,
    body and button texts, and hands it the button presses. Every wizard
    listens to the upgrade engine.

    Everything runs on the message thread except sysexReceived, which the
    engine calls on the MIDI input thread.
*/
class WizardBase : public Midi::UpgradeManager::Listener
{
public:
    /** The main component's side of a wizard.

        Choice boxes belong to the wizard that asks for them: the listener
        keeps every wizard's boxes, shows those of the active wizard only, and
        writes a box's choice into the rows of its own wizard. A wizard that
        is not active may therefore build its list at any time: its boxes
        appear when it becomes active, and they never touch another wizard's
        rows.
    */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** State, stage or button texts changed: read them again and repaint.
            May be called on the MIDI input thread. */
        virtual void wizardChanged() = 0;

        /** Repaint; with true, read the button texts again as well. May be
            called on the MIDI input thread. */
        virtual void wizardRepaintNeeded (bool updateControls) = 0;

        /** Delete every choice box that `wizard` asked for; the boxes of the
            other wizards stay. Message thread; `wizard` may hold its lock, so
            this takes no wizard's lock. */
        virtual void removeChoiceBoxes (WizardBase& wizard) = 0;

        /** A choice box for the next row of `wizard`'s list: the box that
            `wizard` asks for as its i-th since its last removeChoiceBoxes
            belongs to its row i. It has these options, its top left corner
            at (x, y) and its first option selected; it is on show while
            `wizard` is the active wizard and hidden otherwise. When an option
            is picked, its index (0 for the first) goes into that row's
            `ImageRow::choice` and `wizard`'s count of rows to upload is
            recounted. The listener owns the box. Returns i. Message thread;
            `wizard` may hold its lock, so this takes no wizard's lock. */
        virtual int addChoiceBox (WizardBase& wizard, const juce::StringArray& options, int x, int y) = 0;
    };

    WizardBase (Midi::UpgradeManager* manager, Listener* listener);
    ~WizardBase() override;

    // Midi::UpgradeManager::Listener: the stage and progress handling every
    // wizard shares.
    void upgradeStageChanged (const juce::String& serial, const juce::String& deviceId, int stage) override;
    void upgradeProgress (int done, int total) override;

    // What the main component and the frame ask of the active wizard.
    virtual int getNumStages();
    virtual juce::String getStageName (int index);
    virtual int getCurrentStage();
    virtual void paintStage (juce::Graphics& g);
    virtual juce::String getPrimaryButtonText();
    virtual juce::String getSecondaryButtonText();
    virtual bool isActive();
    virtual void primaryButtonClicked() = 0;
    virtual void secondaryButtonClicked() = 0;
    virtual void showError (const juce::String& line1, const juce::String& line2);
    virtual void setFactoryMode (bool on);
    virtual void upgradesFinished() = 0;
    virtual void reset() = 0;

    /** A version text's key: its first five characters, trailing white space
        removed. Versions are shown and compared by their keys. */
    static juce::String versionKey (const juce::String& version);

    /** The row options a choice box offers for this row. */
    static juce::StringArray getChoiceOptions (const ImageRow& row);

    void addImageRow (const juce::String& deviceVersion, Firmware& image, const juce::String& name, bool isBootloader);
    void updateUpgradeCount();
    juce::String getUpgradeButtonText() const;
    void uploadNextImage();
    void restartWizard();

    // Painting of the stage bodies, in the main component's coordinates.
    void drawTextLine (juce::Graphics& g, float line, const juce::String& text) const;
    void paintImageRow (juce::Graphics& g, int index, const ImageRow& row) const;
    void paintRowProgress (juce::Graphics& g, int index, const ImageRow& row) const;
    void paintBootloaderCaution (juce::Graphics& g) const;

    Midi::UpgradeManager* manager;
    Listener* listener;
    juce::OwnedArray<ImageRow> rows;
    bool factoryMode = false;
    int numToUpgrade = 0;
    int currentRow = -1;
    juce::String serial;                              // guarded by lock
    juce::String errorLines[2];
    Midi::MidiScanner::Device* device = nullptr;      // guarded by lock; borrowed from the scanner

    const juce::String noSerial { "[no serial]" };

    /** The wizard's lock between the message thread and the MIDI input thread:
        guards device, serial and a model wizard's own state. Taken after the
        scanner's lock and before the joystick model's lock or an output's
        sendLock; never held across a call into the engine that sends, waits
        or changes its records. */
    juce::CriticalSection lock;

    /** An upload error ended the current run: its later reports change
        nothing. Cleared when a new run starts. Message thread only. */
    bool uploadFailed = false;

private:
    JUCE_DECLARE_NON_COPYABLE (WizardBase)
};

/** The one-stage wizard shown while no model wizard holds an instrument. */
class ConnectWizard : public WizardBase
{
public:
    using WizardBase::WizardBase;

    int getNumStages() override { return 1; }
    juce::String getStageName (int) override { return "Connect"; }
    int getCurrentStage() override { return 0; }
    void paintStage (juce::Graphics& g) override;
    bool isActive() override { return true; }
    void primaryButtonClicked() override {}
    void secondaryButtonClicked() override {}
    void upgradesFinished() override {}
    void reset() override {}
};
