#include "midi/UpgradeManager.h"

namespace Midi
{
UpgradeManager::UpgradeManager (MidiScanner& scannerToUse, Timeouts timeoutsToUse)
    : scanner (&scannerToUse),
      timeouts (timeoutsToUse)
{
    scanner->addListener (this);
    startTimer (tickMs);
}

// The scanner's inputs are stopped before the engine goes, so no delivery can
// be inside a record while the records are deleted.
UpgradeManager::~UpgradeManager()
{
    stopTimer();
    const juce::ScopedLock sl (recordsLock);
    records.clear();
}

void UpgradeManager::UpgradeRecord::clear()
{
    {
        const juce::ScopedLock sl (receiveLock);
        receiver.reset();
    }

    device = nullptr;
    isBootloader = false;
    stage = Idle;
    enciphered = false;
    restartAfter = false;
    sending = false;
    countdown = 0;
    headerText = nullptr;
    imageData = nullptr;
    headerLength = 0;
    imageLength = 0;
}

//==============================================================================
// Devices and records

// Runs on both threads: the records' serial and deviceId never change while
// they are in the list, and the input thread calls this under recordsLock.
juce::int16 UpgradeManager::findRecord (MidiScanner::Device* device)
{
    if (device == nullptr)
        return -1;

    const auto deviceId = device->infoText.getFirstValue();

    for (int i = 0; i < records.size(); ++i)
    {
        const auto* record = records.getUnchecked (i);

        // A record belongs to one instrument: another instrument of the model
        // with a serial of its own gets its own record, or it would take over
        // the first one's upload. The device ID alone finds the record only
        // where a serial cannot tell the two apart.
        const bool serialUnknown = record->serial == serialOfNoSerial || ! device->hasSerial;

        if (record->serial == device->name || (serialUnknown && record->deviceId == deviceId))
            return (juce::int16) i;
    }

    return -1;
}

UpgradeManager::UpgradeRecord* UpgradeManager::getOrCreateRecord (MidiScanner::Device* device)
{
    const auto index = findRecord (device);
    UpgradeRecord* record = index >= 0 ? records.getUnchecked (index) : nullptr;

    if (record == nullptr)
    {
        auto created = std::make_unique<UpgradeRecord>();
        created->clear();
        created->deviceId = device->infoText.getFirstValue();
        created->isBootloader = device->isBootloader;
        created->serial = device->hasSerial ? device->name : juce::String (serialOfNoSerial);

        const juce::ScopedLock sl (recordsLock);
        record = records.add (created.release());
    }

    // An instrument that vanished while rebooting comes back under another
    // port name: its record takes up the stage it left in.
    if (record->deviceId == rememberedDeviceId && record->serial == rememberedSerial)
        record->stage = rememberedStage;

    return record;
}

void UpgradeManager::announceDevice (UpgradeRecord& record, MidiScanner::Device* device)
{
    record.device = device;
    record.countdown = 0;

    const auto deviceId = device->infoText.getFirstValue();

    for (auto* listener : listeners)
        listener->deviceConnected (device, record.serial, deviceId, device->isBootloader);

    switch (record.stage)
    {
        case Connected:
            beginTransfer (record, device);
            break;

        case Restarting:
            record.countdown = 0;
            record.stage = Completed;
            forgetDevice();
            reportStage (record);
            break;

        default:
            break;
    }
}

void UpgradeManager::reportStage (UpgradeRecord& record)
{
    for (auto* listener : listeners)
        listener->upgradeStageChanged (record.serial, record.deviceId, record.stage);
}

void UpgradeManager::deviceFound (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* device = scanner->findDevice (name);

    if (device == nullptr)
        return;

    // A scan reports the devices it found before those it lost. An instrument
    // named by its port (it reports no serial) that is quick back from a
    // restart is found in the scan that sees its old device go, and would
    // take up the record that device still holds. The old device went first:
    // its loss is reported first, so the record ends or waits as it would
    // have, and the instrument, naming a serial now, may get a record of its own.
    if (const auto index = findRecord (device); index >= 0)
        if (auto* previous = records.getUnchecked (index)->device;
            previous != nullptr && previous != device && previous->gone && previous->name != device->name)
            deviceLost (previous->name);

    announceDevice (*getOrCreateRecord (device), device);
}

void UpgradeManager::deviceLost (const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* device = scanner->findDevice (name);
    const auto index = findRecord (device);

    if (index < 0)
        return;

    auto& record = *records.getUnchecked (index);

    // The record holds another device, of another name: this one's loss was
    // reported already, when that device was found (see deviceFound), or the
    // record went over to it. It must neither fail the transfer the record
    // has begun since nor drop the device the wizard now holds.
    if (record.device != nullptr && record.device != device && record.device->name != name)
        return;

    if (record.stage == Data)
    {
        record.stage = ErrorTimeout;
        reportStage (record);
        record.clear();
    }

    for (auto* listener : listeners)
        listener->deviceDisconnected (record.serial, record.deviceId);

    recordDeviceLost (device);
}

void UpgradeManager::recordDeviceLost (MidiScanner::Device* device)
{
    const auto index = findRecord (device);

    if (index < 0)
        return;

    auto* record = records.getUnchecked (index);

    if (record->stage == Connected || record->stage == Restarting)
    {
        // Rebooting: the instrument is expected back, so the record stays and
        // its countdown keeps running.
        rememberedDeviceId = record->deviceId;
        rememberedSerial = record->serial;
        rememberedStage = record->stage;
        record->device = nullptr;
        return;
    }

    forgetDevice();

    const juce::ScopedLock sl (recordsLock);
    records.removeObject (record);
}

void UpgradeManager::forgetDevice()
{
    rememberedDeviceId = {};
    rememberedSerial = {};
    rememberedStage = Idle;
}

void UpgradeManager::startFirmware (MidiScanner::Device* device)
{
    if (device == nullptr)
        return;

    if (device->isBootloader)
    {
        sendFileRequest (device, "RUN", false);
        return;
    }

    // Already running its firmware: announcing it again lets a Connected
    // record begin its transfer and a Restarting one complete.
    const auto index = findRecord (device);

    if (index >= 0)
        announceDevice (*records.getUnchecked (index), device);
}

//==============================================================================
// MIDI input thread

void UpgradeManager::handleDeviceMessage (const juce::String& name, const juce::MidiMessage& message)
{
    auto* device = scanner->findDevice (name);

    if (device == nullptr)
        return;

    juce::String serial, deviceId;

    {
        const juce::ScopedLock sl (recordsLock);
        const auto index = findRecord (device);

        if (index < 0)
            return;

        auto& record = *records.getUnchecked (index);
        const MessageBody body (message);

        {
            const juce::ScopedLock rl (record.receiveLock);

            if (record.receiver.parse (body.bytes, body.size))
                return;
        }

        serial = record.serial;
        deviceId = record.deviceId;
    }

    // No engine lock is held here: a listener may answer through the
    // device's output at once.
    for (auto* listener : listeners)
        listener->sysexReceived (serial, deviceId, message);
}

//==============================================================================
// Timer

void UpgradeManager::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Restarted only once the tick is over, so a tick that waits for seconds
    // for replies is still followed by a full 50 ms for painting and scans.
    stopTimer();

    for (int i = 0; i < records.size(); ++i)
    {
        auto& record = *records.getUnchecked (i);

        if (record.countdown > 0 && --record.countdown == 0)
        {
            record.stage = ErrorTimeout;
            reportStage (record);
        }

        if (record.sending)
            sendDataPackets (record);
    }

    startTimer (tickMs);
}

} // namespace Midi
