#include "wizards/WizardBase.h"

namespace
{
using Stage = Midi::UpgradeManager::Stage;

/** Ends the current run with an error: the device is dropped and its later
    reports are ignored until a new run starts. */
void failUpload (WizardBase& wizard, const juce::String& reason)
{
    wizard.uploadFailed = true;

    {
        const juce::ScopedLock sl (wizard.lock);
        wizard.device = nullptr;
    }

    wizard.showError (reason, "Try running this upgrader again.");
}
} // namespace

//==============================================================================
bool ImageRow::shouldUpgrade() const
{
    if (! optional)
        return true;

    if (newer)
        return choice == 0;

    if (reloadAllowed)
        return choice == 1;

    return false;
}

//==============================================================================
WizardBase::WizardBase (Midi::UpgradeManager* upgradeManager, Listener* wizardListener)
    : manager (upgradeManager),
      listener (wizardListener)
{
    // Without an engine (a wizard that only paints) there is nothing to hear.
    if (manager != nullptr)
        manager->listeners.push_back (this);
}

WizardBase::~WizardBase() = default;

//==============================================================================
int WizardBase::getNumStages() { return 0; }
juce::String WizardBase::getStageName (int) { return {}; }
int WizardBase::getCurrentStage() { return -1; }
void WizardBase::paintStage (juce::Graphics&) {}
juce::String WizardBase::getPrimaryButtonText() { return {}; }
juce::String WizardBase::getSecondaryButtonText() { return {}; }
bool WizardBase::isActive() { return false; }

void WizardBase::showError (const juce::String& line1, const juce::String& line2)
{
    errorLines[0] = line1;
    errorLines[1] = line2;
    listener->wizardChanged();
}

void WizardBase::setFactoryMode (bool on)
{
    factoryMode = on;
}

//==============================================================================
juce::String WizardBase::versionKey (const juce::String& version)
{
    return version.substring (0, 5).trimEnd();
}

juce::StringArray WizardBase::getChoiceOptions (const ImageRow& row)
{
    if (row.newer)
        return { "Upgrade", "Do not upgrade" };

    if (row.reloadAllowed)
        return { "Up to date", "Reload firmware" };

    return { "Up to date" };
}

void WizardBase::addImageRow (const juce::String& deviceVersion, Firmware& image,
                              const juce::String& name, bool isBootloader)
{
    auto row = std::make_unique<ImageRow>();
    row->image = &image;
    row->name = name;
    row->deviceVersion = versionKey (deviceVersion);
    row->availableVersion = versionKey (juce::String (image.getVersion()));
    row->isBootloader = isBootloader;
    row->newer = row->deviceVersion.compare (row->availableVersion) < 0;
    row->reloadAllowed = factoryMode;
    rows.add (row.release());
}

void WizardBase::updateUpgradeCount()
{
    int count = 0;

    for (auto* row : rows)
        if (row->shouldUpgrade())
            ++count;

    if (count == numToUpgrade)
        return;

    numToUpgrade = count;
    listener->wizardRepaintNeeded (true);
}

juce::String WizardBase::getUpgradeButtonText() const
{
    if (numToUpgrade == 0)
        return "Skip";

    if (numToUpgrade == 1)
        return "Start upgrade";

    return "Start upgrades (" + juce::String (numToUpgrade) + ")";
}

//==============================================================================
void WizardBase::uploadNextImage()
{
    if (currentRow == -1)
    {
        uploadFailed = false;

        for (auto* row : rows)
            row->status = row->shouldUpgrade() ? ImageRow::Queued : ImageRow::NotToUpload;
    }

    do
        ++currentRow;
    while (currentRow < rows.size() && ! rows.getUnchecked (currentRow)->shouldUpgrade());

    Midi::MidiScanner::Device* target = nullptr;
    {
        const juce::ScopedLock sl (lock);
        target = device;
    }

    if (currentRow >= rows.size())
    {
        currentRow = -1;

        if (target != nullptr)
            manager->startFirmware (target);

        return;
    }

    if (target == nullptr)
        return;

    const auto recordIndex = manager->findRecord (target);

    if (recordIndex < 0)
        return;

    auto& record = *manager->records.getUnchecked (recordIndex);
    const auto& row = *rows.getUnchecked (currentRow);
    const auto& image = *row.image;

    record.headerText = image.getHeader();
    record.headerLength = image.getHeaderLength();
    record.imageData = image.getData();
    record.imageLength = image.getLength();
    record.enciphered = image.isEnciphered();
    record.restartAfter = row.isBootloader;

    if (target->isBootloader)
    {
        manager->beginTransfer (record, target);
        return;
    }

    // The instrument runs its firmware: it has to restart into its bootloader
    // first, and the engine begins the transfer when it is announced again.
    record.stage = Stage::Connected;
    record.countdown = Midi::UpgradeManager::rebootTicks;
    manager->reportStage (record);
    manager->sendFileRequest (target, "BOOT", false);
}

void WizardBase::upgradeStageChanged (const juce::String& reportedSerial, const juce::String&, int stage)
{
    {
        const juce::ScopedLock sl (lock);

        if (reportedSerial != serial)
            return;
    }

    // After an upload error the engine may still finish the file and report
    // Completed; the run is over all the same, and the error stays on show.
    if (uploadFailed)
        return;

    auto* row = rows[currentRow];   // null while no row is current

    if (row == nullptr)
        return;

    switch (stage)
    {
        case Stage::Connected:
            row->status = ImageRow::Connecting;
            row->progress = 0.0f;
            listener->wizardRepaintNeeded (false);
            break;

        case Stage::Data:
            row->status = ImageRow::Sending;
            listener->wizardRepaintNeeded (false);
            break;

        case Stage::Restarting:
            row->status = ImageRow::Restarting;
            listener->wizardRepaintNeeded (false);
            break;

        case Stage::Completed:
            row->status = ImageRow::Done;
            row->progress = 1.0f;
            row = nullptr;   // the next row's reports may arrive inside the call below

            uploadNextImage();

            // An error reported from inside the call leaves its row current,
            // so the run only counts as finished when no row is left.
            if (currentRow == -1 && ! uploadFailed)
                upgradesFinished();

            listener->wizardRepaintNeeded (false);
            break;

        case Stage::ErrorValidation:
            failUpload (*this, "The synth is not accepting the upgrade.");
            break;

        case Stage::ErrorTimeout:
            failUpload (*this, "Could not re-establish a connection to the synth.");
            break;

        default:
            break;
    }
}

void WizardBase::upgradeProgress (int done, int total)
{
    if (uploadFailed)
        return;

    auto* row = rows[currentRow];

    if (row == nullptr)
        return;

    // A file with nothing in it is sent as soon as it begins.
    row->progress = total > 0 ? juce::jlimit (0.0f, 1.0f, (float) done / (float) total) : 1.0f;
    listener->wizardRepaintNeeded (false);
}

void WizardBase::restartWizard()
{
    Midi::MidiScanner::Device* held = nullptr;
    {
        const juce::ScopedLock sl (lock);
        held = device;
    }

    // Into the engine without the lock, as everywhere in the wizards.
    if (held != nullptr)
    {
        const auto recordIndex = manager->findRecord (held);

        if (recordIndex >= 0)
            manager->records.getUnchecked (recordIndex)->clear();
    }

    manager->forgetDevice();

    const juce::ScopedLock sl (lock);

    // The scanner drops a gone device at its next scan without reporting it,
    // and then finds the instrument again as new.
    if (device != nullptr)
        device->gone = true;

    reset();
    serial = noSerial;
}

//==============================================================================
void ConnectWizard::paintStage (juce::Graphics& g)
{
    drawTextLine (g, 0.0f, "Plug in your synthesiser.");
}
