#pragma once

#include "midi/MidiPorts.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** A MIDI bus for tests, in place of the computer's MIDI services.

    A test or a simulated instrument creates and removes named ports; each new
    port gets a fresh identifier, as a replugged USB device does. The program
    under test sees them through the PortSystem interface. Messages sent on an
    input port (the instrument's side of it) are delivered to the program from
    the bus's own thread, one at a time and in order, as JUCE's MIDI input
    thread does. Messages the program sends to an output port are handed to
    that port's receiver inside the send call; a simulated instrument only
    queues them there and answers from a thread of its own.
*/
class VirtualMidiPorts : public Midi::PortSystem
{
public:
    using Receiver = std::function<void (const juce::MidiMessage&)>;

    VirtualMidiPorts();
    ~VirtualMidiPorts() override;

    /** A port the program reads from; returns its identifier. */
    juce::String addInput (const juce::String& name);

    /** A port the program writes to; what it sends reaches `receiver`, on the
        sending thread. Returns the port's identifier. */
    juce::String addOutput (const juce::String& name, Receiver receiver);

    /** The port vanishes from the lists. An open handle to it stays valid but
        delivers and accepts nothing more. For an output this waits for a send
        in progress, so the receiver is never called once this has returned;
        do not call it from inside that receiver, nor holding a lock the
        receiver takes. */
    void removePort (const juce::String& identifier);

    /** Queues a message for delivery on an input port; dropped when the port
        is gone or not open and started when its turn comes. Any thread. */
    void send (const juce::String& inputIdentifier, const juce::MidiMessage& message);

    /** Blocks until every queued message has been delivered (or dropped) and
        no callback is running. Returns at once on the delivery thread. */
    void waitUntilDelivered();

    /** Makes the next `count` attempts to open this port (input or output)
        fail. */
    void failOpening (const juce::String& identifier, int count = 1);

    /** Everything the program sent to any output, in order. */
    std::vector<juce::MidiMessage> sentMessages() const;

    // Midi::PortSystem
    juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override;
    juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override;
    std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback) override;
    std::unique_ptr<Output> openOutput (const juce::String& identifier) override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
