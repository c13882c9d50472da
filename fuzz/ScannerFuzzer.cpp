// Arbitrary messages on the scanner's inputs, with the upgrade engine as its
// listener as in the application, between scans and ports that come and go:
// what a stray port, a bad cable or a confused instrument may deliver while
// the scanner asks for INFO texts and makes Devices of the replies.

#include "FuzzInput.h"
#include "midi/UpgradeManager.h"
#include "support/VirtualMidiPorts.h"

namespace
{
const char* const portNames[] = { "Orvel Osprin", "Orvel Varkolian", "Orvel Bootloader", "Orvel Osprin 2",
                                  "Other Synth" };
constexpr size_t maxPlugged = 6;

struct Plugged
{
    juce::String input, output;
};

/** Every pointer the scanner and the engine hold points at something alive. */
void checkOwnership (Midi::MidiScanner& scanner, Midi::UpgradeManager& engine)
{
    const juce::ScopedLock sl (scanner.lock);

    for (auto* device : scanner.devices)
    {
        FUZZ_CHECK (device->name.isNotEmpty());
        FUZZ_CHECK (scanner.inputs.contains (device->inputPort));
        FUZZ_CHECK (scanner.outputs.contains (device->outputPort));
        FUZZ_CHECK (device->outputPort->paired);
        FUZZ_CHECK (device->infoText.length <= Midi::InfoText::maxLength);
    }

    for (auto* record : engine.records)
        FUZZ_CHECK (record->device == nullptr || scanner.devices.contains (record->device));
}

void run (FuzzInput& input)
{
    VirtualMidiPorts bus;
    std::vector<Plugged> plugged;

    const auto plugIn = [&] (const char* name)
    {
        plugged.push_back ({ bus.addInput (name), bus.addOutput (name, [] (const juce::MidiMessage&) {}) });
    };

    Midi::MidiScanner scanner (bus);
    scanner.synthPortNames = { "Orvel Varkolian", "Orvel Osprin" };
    scanner.bootloaderPortNames = { "Orvel Bootloader" };
    Midi::UpgradeManager engine (scanner);

    // One instrument is there from the start and has been asked for its INFO
    // text, so that a reply at the very beginning of the input counts.
    plugIn (portNames[0]);
    scanner.timerCallback();

    while (! input.isEmpty())
    {
        switch (input.byte() % 4)
        {
            case 0:
                scanner.timerCallback();
                checkOwnership (scanner, engine);
                break;

            case 1:
            {
                const auto name = portNames[input.byte() % std::size (portNames)];

                if (plugged.size() < maxPlugged)
                    plugIn (name);

                break;
            }

            case 2:
            {
                const auto which = input.byte();

                if (! plugged.empty())
                {
                    const auto index = which % plugged.size();
                    bus.removePort (plugged[index].input);
                    bus.removePort (plugged[index].output);
                    plugged.erase (plugged.begin() + (long) index);
                }

                break;
            }

            default:
            {
                // Straight into the scanner's callback, on this thread, as the
                // MIDI input thread would deliver it: the same code, without
                // the bus's thread in between to make the run uneven.
                const auto which = input.byte();
                const auto message = toMidiMessage (input.chunk());
                Midi::PortSystem::Input* source = nullptr;

                {
                    const juce::ScopedLock sl (scanner.lock);

                    if (! scanner.inputs.isEmpty())
                        source = scanner.inputs[which % scanner.inputs.size()]->input.get();
                }

                if (source != nullptr)
                    scanner.handleIncomingMidiMessage (source, message);

                break;
            }
        }
    }

    // A last scan hands the listeners whatever the input left pending.
    scanner.timerCallback();
    checkOwnership (scanner, engine);
    scanner.stopScanning();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    startJuce();
    FuzzInput input (data, size);
    run (input);
    return 0;
}
