#pragma once

#include "midi/MidiScanner.h"

#include <vector>

namespace Midi
{
/** The upgrade engine: the scanner's only listener. It keeps one upgrade
    record per instrument, sends firmware images to instruments in their
    bootloader as MIDI File Dump files, counts down reboots on its 50 ms
    timer, and reports devices, stages, progress and every other message of
    an instrument to its listeners, the wizards.

    Everything runs on the message thread except handleDeviceMessage, which
    the scanner calls on the MIDI input thread.
*/
class UpgradeManager : public MidiScanner::Listener,
                       public juce::Timer
{
public:
    enum Stage
    {
        Idle = 0,
        Connected = 1,
        Data = 2,
        Restarting = 3,
        Completed = 4,
        ErrorValidation = 5,
        ErrorTimeout = 6
    };

    /** The waits of a transfer, in milliseconds. The built-in values are the
        instrument's; tests may shorten them. */
    struct Timeouts
    {
        // User-provided so that g++ accepts `Timeouts timeouts = {}` inside
        // the enclosing class, before its member initialisers are complete.
        Timeouts() noexcept {}

        int afterHeader = 100;
        int reply = 4800;
        int afterReadyExtra = 100;
    };

    static constexpr int tickMs = 50;
    static constexpr juce::uint8 rebootTicks = 240;
    static constexpr int packetsPerTick = 12;

    /** The serial of a record made for an instrument that reports none. */
    static constexpr const char* serialOfNoSerial = "none";

    /** The upload state of one instrument. */
    struct UpgradeRecord
    {
        /** Back to Idle with no device, file or flags; keeps packetNumber,
            data, position, end, serial and deviceId. Resets the receiver. */
        void clear();

        juce::uint8 packetNumber = 0;
        const juce::uint8* data = nullptr;
        juce::int32 position = 0;
        juce::int32 end = 0;

        // Guarded by receiveLock: written by the MIDI input thread when a reply
        // arrives, reset and read by the message thread around each send.
        FileDumpReceiver receiver;
        juce::CriticalSection receiveLock;

        MidiScanner::Device* device = nullptr;
        juce::String serial;
        juce::String deviceId;
        bool isBootloader = false;
        int stage = Idle;
        bool enciphered = false;
        bool restartAfter = false;
        bool sending = false;
        juce::uint8 countdown = 0;
        const char* headerText = nullptr;
        const juce::uint8* imageData = nullptr;
        juce::uint8 headerLength = 0;
        juce::int32 imageLength = 0;
    };

    /** The engine's observers; every operation does nothing by default. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The device was announced. Message thread. */
        virtual void deviceConnected (MidiScanner::Device* device, const juce::String& serial,
                                      const juce::String& deviceId, bool isBootloader)
        {
            juce::ignoreUnused (device, serial, deviceId, isBootloader);
        }

        /** The record's device was lost; it still exists during the call.
            Message thread. */
        virtual void deviceDisconnected (const juce::String& serial, const juce::String& deviceId)
        {
            juce::ignoreUnused (serial, deviceId);
        }

        /** The record's stage was set (or set again). Message thread. */
        virtual void upgradeStageChanged (const juce::String& serial, const juce::String& deviceId, int stage)
        {
            juce::ignoreUnused (serial, deviceId, stage);
        }

        /** Bytes of the current file packed so far, and the file's length.
            Message thread. */
        virtual void upgradeProgress (int done, int total) { juce::ignoreUnused (done, total); }

        /** A message of the instrument that is no File Dump message, system
            exclusive or not. MIDI input thread, with no engine lock held. */
        virtual void sysexReceived (const juce::String& serial, const juce::String& deviceId,
                                    const juce::MidiMessage& message)
        {
            juce::ignoreUnused (serial, deviceId, message);
        }
    };

    explicit UpgradeManager (MidiScanner& scanner, Timeouts timeouts = {});
    ~UpgradeManager() override;

    // MidiScanner::Listener
    void deviceFound (const juce::String& name) override;
    void deviceLost (const juce::String& name) override;
    void handleDeviceMessage (const juce::String& name, const juce::MidiMessage& message) override;

    /** One engine tick: countdowns, then data packets; restarts itself 50 ms
        after it ends. */
    void timerCallback() override;

    // Devices and records
    juce::int16 findRecord (MidiScanner::Device* device);
    UpgradeRecord* getOrCreateRecord (MidiScanner::Device* device);
    void announceDevice (UpgradeRecord& record, MidiScanner::Device* device);
    void reportStage (UpgradeRecord& record);
    void recordDeviceLost (MidiScanner::Device* device);
    void forgetDevice();
    void startFirmware (MidiScanner::Device* device);

    // Transfer
    void sendFileHeader (MidiScanner::Device* device, const char* name, const char* type, int length);
    void sendFileRequest (MidiScanner::Device* device, const char* name, bool wait);
    bool sendPacketAndWait (UpgradeRecord& record, MidiScanner::Device* device);
    void beginTransfer (UpgradeRecord& record, MidiScanner::Device* device);
    void sendDataPackets (UpgradeRecord& record);

    /** Writes the record's next data packet into `out` (room for 137 bytes)
        and returns its size, or 0 once the whole file has been sent. */
    static juce::uint16 buildNextPacket (UpgradeRecord& record, juce::uint8* out);

    // Compatibility
    static bool checkCompatibility (const InfoText& deviceInfo, const char* imageHeader,
                                    juce::String& message, juce::String& details);
    static juce::String formatVersionList (const juce::String& versions);

    MidiScanner* scanner;
    std::vector<Listener*> listeners;

    // The list is guarded by recordsLock against changes while the MIDI input
    // thread hands a reply to a record. The message thread, its only writer,
    // takes it just to add or delete a record and reads without it. Comes
    // after the scanner's lock and before any record's receiveLock.
    juce::OwnedArray<UpgradeRecord> records;
    juce::String rememberedDeviceId;
    juce::String rememberedSerial;
    int rememberedStage = Idle;
    juce::CriticalSection recordsLock;

    const Timeouts timeouts;

private:
    JUCE_DECLARE_NON_COPYABLE (UpgradeManager)
};

} // namespace Midi
