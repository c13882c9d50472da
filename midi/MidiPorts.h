#pragma once

#include <JuceHeader.h>

namespace Midi
{
/** The operating system's MIDI services, exactly as far as the scanner uses
    them: listing the ports, opening an input that delivers to a callback,
    starting and stopping it, opening an output and sending to it at once.

    The application uses getJucePorts(), which wraps juce::MidiInput and
    juce::MidiOutput. Tests put virtual ports in its place, because a
    juce::MidiInput cannot be made outside JUCE.
*/
class PortSystem
{
public:
    class Input;

    /** Receives every message an open input delivers.
        This is called on the MIDI input thread. */
    class InputCallback
    {
    public:
        virtual ~InputCallback() = default;
        virtual void handleIncomingMidiMessage (Input* source, const juce::MidiMessage& message) = 0;
    };

    /** An open MIDI input. It delivers only between start() and stop().
        Deleting it stops and closes it: once the destructor has returned,
        its callback is not called again. */
    class Input
    {
    public:
        virtual ~Input() = default;
        virtual void start() = 0;
        virtual void stop() = 0;
    };

    /** An open MIDI output. Deleting it closes it. */
    class Output
    {
    public:
        virtual ~Output() = default;
        virtual void sendMessageNow (const juce::MidiMessage& message) = 0;
    };

    virtual ~PortSystem() = default;

    virtual juce::Array<juce::MidiDeviceInfo> getAvailableInputs() = 0;
    virtual juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() = 0;

    /** Opens an input that will deliver to the callback once started;
        null when the port cannot be opened. */
    virtual std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback) = 0;

    /** Opens an output; null when the port cannot be opened. */
    virtual std::unique_ptr<Output> openOutput (const juce::String& identifier) = 0;

    /** The computer's MIDI ports, through JUCE. */
    static PortSystem& getJucePorts();
};

} // namespace Midi
