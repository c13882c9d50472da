#include "midi/UpgradeManager.h"

// The upgrade engine's side of a firmware upload: the header file, "READY",
// the image file in paced data packets, and the "BOOT" and "RUN" requests.
// Every send that expects an answer resets the record's receiver first, so a
// reply arriving at any moment after the send is kept and wakes the wait.

namespace Midi
{
namespace
{
    using Device = MidiScanner::Device;
    using Record = UpgradeManager::UpgradeRecord;

    void sendTo (Device* device, const juce::MidiMessage& message)
    {
        if (device != nullptr && device->outputReady && device->outputPort != nullptr)
            device->outputPort->sendMessage (message);
    }

    void resetReceiver (Record& record)
    {
        const juce::ScopedLock sl (record.receiveLock);
        record.receiver.reset();
        record.receiver.event.reset();
    }

    int replyState (Record& record)
    {
        const juce::ScopedLock sl (record.receiveLock);
        return record.receiver.state;
    }

    /** Waits, when nothing has come yet, for the next recognised message, and
        returns the state then. No lock is held during the wait: the MIDI
        input thread needs receiveLock to deliver the reply. */
    int awaitReply (Record& record, int timeoutMs)
    {
        if (replyState (record) == FileDumpReceiver::None)
            record.receiver.event.wait (timeoutMs);

        return replyState (record);
    }

    void startFile (Record& record, const juce::uint8* data, juce::int32 length)
    {
        record.data = data;
        record.position = 0;
        record.end = length;
        record.packetNumber = 0;
    }
} // namespace

void UpgradeManager::sendFileHeader (MidiScanner::Device* device, const char* name, const char* type, int length)
{
    const auto index = findRecord (device);

    if (index < 0)
        return;

    auto& record = *records.getUnchecked (index);
    resetReceiver (record);
    sendTo (device, FileDump::createFileHeader (type, length, name));

    // The bootloader may answer a header or not; either way the next step
    // follows once it has had a moment.
    awaitReply (record, timeouts.afterHeader);
}

void UpgradeManager::sendFileRequest (MidiScanner::Device* device, const char* name, bool wait)
{
    const auto index = findRecord (device);

    if (index < 0)
        return;

    auto& record = *records.getUnchecked (index);
    resetReceiver (record);
    sendTo (device, FileDump::createRequest ("BIN ", name));

    if (wait && awaitReply (record, timeouts.reply) == FileDumpReceiver::None)
    {
        record.stage = ErrorTimeout;
        reportStage (record);
    }
}

bool UpgradeManager::sendPacketAndWait (UpgradeRecord& record, MidiScanner::Device* device)
{
    juce::uint8 packet[FileDump::maxPacketSize];
    const auto size = buildNextPacket (record, packet);
    resetReceiver (record);

    if (size == 0)
        return false;

    sendTo (device, juce::MidiMessage (packet, (int) size));
    const auto state = awaitReply (record, timeouts.reply);

    // An unanswered packet is reported but not sent again: the bootloader
    // has no way to take a packet twice.
    if (state == FileDumpReceiver::None)
    {
        record.stage = ErrorTimeout;
        reportStage (record);
    }

    return state != FileDumpReceiver::EndOfFile;
}

void UpgradeManager::beginTransfer (UpgradeRecord& record, MidiScanner::Device* device)
{
    JUCE_ASSERT_MESSAGE_THREAD

    record.device = device;

    sendFileHeader (device, "INFO", "TEXT", record.headerLength);
    startFile (record, reinterpret_cast<const juce::uint8*> (record.headerText), record.headerLength);

    // The whole header text fits in one packet; a silence has been reported
    // and the bootloader is still asked whether it accepts the header.
    sendPacketAndWait (record, device);

    sendFileRequest (device, "READY", true);

    if (awaitReply (record, timeouts.afterReadyExtra) != FileDumpReceiver::EndOfFile)
    {
        record.stage = ErrorValidation;
        reportStage (record);
        return;
    }

    record.stage = Data;
    reportStage (record);

    startFile (record, record.imageData, record.imageLength);
    sendFileHeader (device, record.enciphered ? "IMAGE" : "PLAIN", "BIN ", record.imageLength);
    record.sending = true;
}

void UpgradeManager::sendDataPackets (UpgradeRecord& record)
{
    // Both an empty encoder and an early end-of-file end the file.
    bool fileSent = false;

    for (int i = 0; i < packetsPerTick && ! fileSent; ++i)
        fileSent = ! sendPacketAndWait (record, record.device);

    if (fileSent)
    {
        record.sending = false;

        if (record.restartAfter && record.device != nullptr)
        {
            startFirmware (record.device);
            record.countdown = rebootTicks;
            record.stage = Restarting;
        }
        else
        {
            record.countdown = 0;
            record.stage = Completed;
            forgetDevice();
        }

        // A wizard may begin the next image from inside this report.
        reportStage (record);
    }

    for (auto* listener : listeners)
        listener->upgradeProgress (record.position, record.end);
}

} // namespace Midi
