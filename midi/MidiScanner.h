#pragma once

#include "midi/FileDump.h"
#include "midi/InfoText.h"
#include "midi/MidiPorts.h"

#include <vector>

namespace Midi
{
/** Finds the synthesisers among the MIDI ports and turns each into a Device.

    Every 400 ms it lists the ports, opens those whose names begin with one of
    its prefixes, notices the ports that are gone, and asks one output that no
    Device uses for the instrument's INFO text. A complete reply pairs the
    input it came on with the output asked and makes a Device, named by the
    instrument's serial. Devices found and lost are reported to the listeners
    at the next scan, on the message thread; every message of a Device's
    input is passed to them at once, on the MIDI input thread.
*/
class MidiScanner : public juce::Timer,
                    public PortSystem::InputCallback
{
public:
    /** Observer of the scanner; the upgrade engine is the only one. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** A Device of that name exists. Message thread, from the scan. */
        virtual void deviceFound (const juce::String& name) = 0;

        /** A port of that Device is no longer listed. Message thread; the
            Device still exists during the call and is deleted right after. */
        virtual void deviceLost (const juce::String& name) = 0;

        /** A message arrived on the Device's input. MIDI input thread, with
            the scanner's lock held. */
        virtual void handleDeviceMessage (const juce::String& name, const juce::MidiMessage& message)
        {
            juce::ignoreUnused (name, message);
        }
    };

    /** One open MIDI input whose name matched a prefix; owned by `inputs`. */
    struct InputPort
    {
        ~InputPort();

        std::unique_ptr<PortSystem::Input> input;
        juce::int32 scanState = 0;
        bool isBootloader = false;
        InfoText infoText;
        juce::String identifier;
        PortSystem::InputCallback* callback = nullptr;

        /** A file header arrived on this input since the shared receiver was
            last reset: only then do its data packets count toward infoText.
            Guarded by the scanner's lock (cleared by the scan on the message
            thread, set by deliveries on the MIDI input thread). */
        bool headerSinceReset = false;
    };

    /** One open MIDI output whose name matched a prefix; owned by `outputs`. */
    struct OutputPort
    {
        OutputPort (PortSystem& ports, juce::String identifier);
        ~OutputPort();

        /** Sends the message at once when the output is open, holding
            sendLock, so sends from either thread never overlap. */
        void sendMessage (const juce::MidiMessage& message);

        std::unique_ptr<PortSystem::Output> output;
        juce::int32 scanState = 0;
        bool paired = false;
        juce::String identifier;
        juce::CriticalSection sendLock;
    };

    /** One recognised instrument; owned by `devices`. Nothing changes after
        its creation but `gone`, which only the message thread touches. */
    struct Device
    {
        juce::String name;
        bool hasSerial = false;
        bool gone = false;
        bool isBootloader = false;
        InfoText infoText;
        InputPort* inputPort = nullptr;
        OutputPort* outputPort = nullptr;
        bool outputReady = false;
    };

    explicit MidiScanner (PortSystem& ports = PortSystem::getJucePorts());
    ~MidiScanner() override;

    /** Registers a listener; call before the timer is started. */
    void addListener (Listener* listener);

    /** One scan (the 400 ms timer). Message thread. */
    void timerCallback() override;

    /** Every message of every open input. MIDI input thread. */
    void handleIncomingMidiMessage (PortSystem::Input* source, const juce::MidiMessage& message) override;

    /** The first Device with exactly this name, or null. Either thread. */
    Device* findDevice (const juce::String& name);

    /** Stops the rescans and every input; afterwards no listener is called
        again. Message thread; a second call does nothing. */
    void stopScanning();

    juce::StringArray synthPortNames;
    juce::StringArray bootloaderPortNames;

    PortSystem& ports;

    // Guarded by `lock`: the receiver, queriedOutputId, devices, the pending
    // lists, the ports' paired flags and infoText, and changes to inputs and
    // outputs. Taken by the MIDI input thread for a whole delivery and by the
    // message thread while it reads or changes them, never while it opens,
    // starts, stops or closes a port, sends or calls a listener. Comes before
    // every lock a listener takes and before an output's sendLock.
    FileDumpReceiver receiver;
    juce::String queriedOutputId;
    juce::OwnedArray<Device> devices;
    juce::OwnedArray<InputPort> inputs;
    juce::OwnedArray<OutputPort> outputs;
    std::vector<Listener*> listeners;
    juce::StringArray pendingFound;
    juce::StringArray pendingLost;
    juce::CriticalSection lock;
    bool stopped = false;

private:
    void openInput (const juce::MidiDeviceInfo& info, bool bootloader);
    void receiveInfo (int inputIndex, const juce::uint8* body, int length);
    void dispatchPendingEvents();

    /** Whether the name leads to a Device about to be deleted while a newer
        Device bears it too. Message thread, with the lock held. */
    bool isShadowedByGoneDevice (const juce::String& name) const;

    JUCE_DECLARE_NON_COPYABLE (MidiScanner)
};

} // namespace Midi
