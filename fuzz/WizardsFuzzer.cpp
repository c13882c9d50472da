// Arbitrary messages from a held Osprin or a held Varkolian into its model
// wizard, in whichever state the input chooses: straight into sysexReceived
// and through the scanner and the engine as the MIDI input thread delivers
// them. Both wizards run, as in the application, on a real engine and scanner
// over virtual ports; one holds the instrument.

#include "FuzzInput.h"
#include "WizardTestSupport.h"
#include "support/InstrumentFileDump.h"
#include "support/VirtualMidiPorts.h"
#include "wizards/OsprinWizard.h"
#include "wizards/VarkolianWizard.h"

namespace
{
struct Instrument
{
    const char* portName;
    const char* info;
    juce::String input, output;
    std::vector<juce::MidiMessage> sent;   // fuzzing runs on one thread: the bus sends on it
};

/** The INFO reply the instrument sends when asked: a header and one packet. */
std::vector<juce::MidiMessage> infoReply (const char* text)
{
    const auto length = (int) std::strlen (text);
    return { InstrumentDump::toMessage (InstrumentDump::fileHeader (0x00, 0x01, "TEXT", length, "INFO")),
             InstrumentDump::toMessage (InstrumentDump::dataPacket (0x00, 0, reinterpret_cast<const juce::uint8*> (text), length)) };
}

struct Rig
{
    explicit Rig (bool varkolianHeld)
        : ports (varkolianHeld ? Instrument { "Orvel Varkolian", "=varkolin\n/2\n#VRK00007\nb1.00 (2022-01-01)\nm1.00 (2022-01-01)\n\n", {}, {}, {} }
                               : Instrument { "Orvel Osprin", "=osprin\n/1\n#OSP00042\nb0.14 (01 Jan 2025)\nm2.01 (01 Jan 2025)\n\n", {}, {}, {} }),
          held (varkolianHeld ? (ModelWizard&) varkolian : (ModelWizard&) osprin)
    {
        scanner.synthPortNames = { "Orvel Varkolian", "Orvel Osprin" };
        scanner.bootloaderPortNames = { "Orvel Bootloader" };

        ports.input = bus.addInput (ports.portName);
        ports.output = bus.addOutput (ports.portName, [this] (const juce::MidiMessage& m) { ports.sent.push_back (m); });

        for (auto* wizard : { (ModelWizard*) &osprin, (ModelWizard*) &varkolian })
            wizard->exitApplication = [] {};

        // The first scan asks for the INFO text, which comes at once; the
        // second announces the instrument.
        scanner.timerCallback();
        FUZZ_CHECK (scanner.queriedOutputId == ports.output);

        for (auto& message : infoReply (ports.info))
            deliver (message);

        scanner.timerCallback();
        FUZZ_CHECK (held.device != nullptr && held.state == ModelWizard::firmwareListState);
    }

    ~Rig() { scanner.stopScanning(); }

    void deliver (const juce::MidiMessage& message)
    {
        for (auto* port : scanner.inputs)
            if (port->identifier == ports.input)
                scanner.handleIncomingMidiMessage (port->input.get(), message);
    }

    // The instrument's record first: the bus's output receiver writes to it.
    Instrument ports;
    VirtualMidiPorts bus;
    Midi::MidiScanner scanner { bus };
    Midi::UpgradeManager engine { scanner };
    RecordingWizardListener listener;
    VarkolianWizard varkolian { &engine, &listener };
    OsprinWizard osprin { &engine, &listener };
    ModelWizard& held;
};

/** Only positions move a wizard, and only from measuring to complete. */
bool isReachable (int state, int chosen)
{
    return state == chosen || (chosen == ModelWizard::joystickMeasuringState && state == ModelWizard::joystickCompleteState);
}

int stateOf (ModelWizard& wizard)
{
    const juce::ScopedLock sl (wizard.lock);
    return wizard.state;
}

void checkSent (const Instrument& instrument)
{
    for (auto& message : instrument.sent)
        FUZZ_CHECK (isWellFormedSysEx (message));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    startJuce();

    FuzzInput input (data, size);
    // On the heap: the wizards hold their images' bytes, some 300 KB.
    const auto flags = input.byte();
    auto rigOnHeap = std::make_unique<Rig> ((flags & 1) != 0);
    auto& rig = *rigOnHeap;
    auto& wizard = rig.held;

    wizard.setFactoryMode ((flags & 2) != 0);
    const int chosenState = input.byte() % (wizard.model.errorState + 1);
    wizard.enterState (chosenState);

    while (! input.isEmpty())
    {
        const auto how = input.byte();
        const auto message = toMidiMessage (input.chunk());

        if ((how & 1) != 0)
        {
            rig.deliver (message);
        }
        else
        {
            juce::String serial;
            {
                const juce::ScopedLock sl (wizard.lock);
                serial = (how & 2) != 0 ? juce::String ("OSP00043") : wizard.serial;
            }

            wizard.sysexReceived (serial, wizard.model.deviceId, message);
        }

        FUZZ_CHECK (isReachable (stateOf (wizard), chosenState));

        const juce::ScopedLock sl (rig.varkolian.lock);
        for (auto level : { rig.varkolian.level2V, rig.varkolian.level5V, rig.varkolian.deviceLevel2V,
                            rig.varkolian.deviceLevel5V })
            FUZZ_CHECK (level <= 0x7F);
    }

    checkSent (rig.ports);
    return 0;
}
