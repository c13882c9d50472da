#include "midi/MidiPorts.h"

#if JUCE_LINUX
 #include <alsa/asoundlib.h>
#endif

namespace Midi
{
namespace
{
#if JUCE_LINUX
    /** ALSA reports its errors on standard error unless a handler takes them.
        Without a MIDI sequencer (no /dev/snd/seq) every listing of JUCE's
        MIDI devices fails with such a line, several a second while the
        scanner runs; the upgrader itself logs nothing, so they go nowhere. */
    void ignoreAlsaError (const char*, int, const char*, int, const char*, ...) {}
#endif

    /** Keeps the platform's MIDI layer quiet; called before the first listing. */
    void silencePlatformMidiMessages()
    {
       #if JUCE_LINUX
        snd_lib_error_set_handler (ignoreAlsaError);
       #endif
    }

    /** A juce::MidiInput that reports itself, not the JUCE object, as the
        source of what it delivers. */
    class JuceInput final : public PortSystem::Input,
                            private juce::MidiInputCallback
    {
    public:
        JuceInput (const juce::String& identifier, PortSystem::InputCallback* target)
            : callback (target), input (juce::MidiInput::openDevice (identifier, this))
        {
        }

        ~JuceInput() override
        {
            // juce::MidiInput's destructor stops the device and waits for its
            // thread, so no delivery outlives this object.
            input.reset();
        }

        bool isOpen() const { return input != nullptr; }

        void start() override { input->start(); }
        void stop() override { input->stop(); }

    private:
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage& message) override
        {
            callback->handleIncomingMidiMessage (this, message);
        }

        PortSystem::InputCallback* callback;
        std::unique_ptr<juce::MidiInput> input;
    };

    class JuceOutput final : public PortSystem::Output
    {
    public:
        explicit JuceOutput (std::unique_ptr<juce::MidiOutput> device) : output (std::move (device)) {}

        void sendMessageNow (const juce::MidiMessage& message) override { output->sendMessageNow (message); }

    private:
        std::unique_ptr<juce::MidiOutput> output;
    };

    class JucePorts final : public PortSystem
    {
    public:
        JucePorts() { silencePlatformMidiMessages(); }

        juce::Array<juce::MidiDeviceInfo> getAvailableInputs() override { return juce::MidiInput::getAvailableDevices(); }
        juce::Array<juce::MidiDeviceInfo> getAvailableOutputs() override { return juce::MidiOutput::getAvailableDevices(); }

        std::unique_ptr<Input> openInput (const juce::String& identifier, InputCallback* callback) override
        {
            auto input = std::make_unique<JuceInput> (identifier, callback);
            if (! input->isOpen())
                return nullptr;
            return input;
        }

        std::unique_ptr<Output> openOutput (const juce::String& identifier) override
        {
            if (auto device = juce::MidiOutput::openDevice (identifier))
                return std::make_unique<JuceOutput> (std::move (device));
            return nullptr;
        }
    };
} // namespace

PortSystem& PortSystem::getJucePorts()
{
    static JucePorts ports;
    return ports;
}

} // namespace Midi
