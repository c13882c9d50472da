// The upgrader with a simulated instrument in place of the computer's MIDI
// ports, so that the whole program can be driven in a real window without a
// synthesiser. Not installed; the window checks under Xvfb run it.
//
//   OrvelUpgraderSimulated [--model=osprin|varkolian] [--reboot-ms=N]
//                          [--fault=refuse-ready|vanish|incompatible]
//
// or ORVEL_SIM_MODEL, ORVEL_SIM_REBOOT_MS and ORVEL_SIM_FAULT in the
// environment (the command line wins). A fault makes the instrument answer
// "READY" with ACK, vanish in the middle of its first image, or report a
// hardware version that no carried image supports. On exit it writes what
// the instrument received to the file that ORVEL_SIM_REPORT names, one line
// per item:
//   model <model>
//   instrument <plugged-in|unplugged> <bootloader|firmware>
//   joystick-positions <number sent>
//   request <name>                                  every File Dump request
//   file <name> <type> <bytes> <complete|incomplete> <carried image or header it equals, or "none">
//   command <hex bytes>                             every maker command

#include "firmware/Images.h"
#include "support/SimulatedInstrument.h"
#include "ui/MainComponent.h"

namespace
{
juce::String optionValue (const juce::String& commandLine, const juce::String& option, const char* environment)
{
    for (auto& arg : juce::StringArray::fromTokens (commandLine, true))
        if (arg.startsWith ("--" + option + "="))
            return arg.fromFirstOccurrenceOf ("=", false, false).unquoted();

    return juce::SystemStats::getEnvironmentVariable (environment, {});
}

InstrumentSettings settingsFor (const juce::String& model, int rebootDelayMs)
{
    InstrumentSettings settings;    // an Osprin whose firmware is older than every carried image
    settings.rebootDelayMs = rebootDelayMs;

    if (model == "varkolian")
    {
        settings.deviceId = "varkolin";
        settings.portName = "Orvel Varkolian";
        settings.serial = "VRK00007";
        settings.hardware = "2";
        settings.versions = { { 'b', "1.01 (2022-01-01)" }, { 'm', "1.10 (2022-01-01)" } };
        settings.updatedBootloaderVersion = "1.02 (2022-10-02)";
    }

    return settings;
}

/** The seven carried images, to name what the instrument received. */
struct CarriedImages
{
    struct Entry
    {
        const char* name;
        std::unique_ptr<Firmware> image;
    };

    template <typename Image>
    void add (const char* name)
    {
        entries.push_back ({ name, std::make_unique<Image>() });
    }

    CarriedImages()
    {
        add<OsprinBlug> ("OsprinBlug");
        add<OsprinMain> ("OsprinMain");
        add<OsprinKeyScanner> ("OsprinKeyScanner");
        add<OsprinSurface> ("OsprinSurface");
        add<OsprinWavetables> ("OsprinWavetables");
        add<VarkolianBlug> ("VarkolianBlug");
        add<VarkolianMain> ("VarkolianMain");
    }

    /** The image whose bytes, or "<image>-header" whose header text, the
        file equals byte for byte; "none" when no carried one does. */
    juce::String match (const std::vector<juce::uint8>& bytes) const
    {
        auto equals = [&bytes] (const void* data, size_t length)
        { return bytes.size() == length && std::memcmp (bytes.data(), data, length) == 0; };

        for (auto& e : entries)
        {
            if (equals (e.image->getData(), (size_t) e.image->getLength()))
                return e.name;
            if (equals (e.image->getHeader(), e.image->getHeaderLength()))
                return juce::String (e.name) + "-header";
        }
        return "none";
    }

    std::vector<Entry> entries;
};

juce::String hex (const std::vector<juce::uint8>& bytes)
{
    return juce::String::toHexString (bytes.data(), (int) bytes.size(), 0).toUpperCase();
}

juce::String describe (const juce::String& model, const SimulatedInstrument& instrument)
{
    const CarriedImages images;
    juce::StringArray lines { "model " + model };
    lines.add (juce::String ("instrument ") + (instrument.isPluggedIn() ? "plugged-in " : "unplugged ")
               + (instrument.isInBootloader() ? "bootloader" : "firmware"));
    lines.add ("joystick-positions " + juce::String (instrument.positionsSent()));

    for (auto& request : instrument.receivedRequests())
        lines.add ("request " + request);

    for (auto& file : instrument.receivedFiles())
        lines.add ("file " + file.name + " " + file.type.trim() + " " + juce::String ((int) file.bytes.size()) + " "
                   + (file.complete ? "complete " : "incomplete ") + images.match (file.bytes));

    for (auto& command : instrument.makerCommands())
        lines.add ("command " + hex (command));

    return lines.joinIntoString ("\n") + "\n";
}
} // namespace

class simulatedUpgraderApplication : public juce::JUCEApplication
{
public:
    class MainWindow : public juce::DocumentWindow
    {
    public:
        MainWindow (const juce::String& name, Midi::PortSystem& ports, Midi::UpgradeManager::Timeouts timeouts)
            : juce::DocumentWindow (name,
                                    juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (
                                        juce::ResizableWindow::backgroundColourId),
                                    juce::DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            setContentOwned (new MainComponent (ports, timeouts), true);
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);

            // The window itself takes no keys, so that when it gains the focus
            // JUCE hands it to the main component and Return, Escape and the
            // arrows work without a click first.
            setWantsKeyboardFocus (false);
        }

        void closeButtonPressed() override { juce::JUCEApplication::getInstance()->systemRequestedQuit(); }
    };

    const juce::String getApplicationName() override { return "OrvelUpgraderSimulated"; }
    const juce::String getApplicationVersion() override { return "simulated"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override
    {
        model = optionValue (commandLine, "model", "ORVEL_SIM_MODEL").toLowerCase();
        if (model != "varkolian")
            model = "osprin";
        const auto rebootMs = optionValue (commandLine, "reboot-ms", "ORVEL_SIM_REBOOT_MS").getIntValue();

        const auto fault = optionValue (commandLine, "fault", "ORVEL_SIM_FAULT");

        auto settings = settingsFor (model, rebootMs > 0 ? rebootMs : 300);
        if (fault == "incompatible")
            settings.hardware = "9";

        instrument = std::make_unique<SimulatedInstrument> (bus, settings);
        if (fault == "refuse-ready")
            instrument->faults().readyAnsweredByAck = true;
        else if (fault == "vanish")
            instrument->faults().vanishAtPacket = 3;
        instrument->plugIn();

        // The instrument answers at once; a shorter wait keeps a lost reply
        // from holding the window for long.
        Midi::UpgradeManager::Timeouts timeouts;
        timeouts.reply = 1000;
        mainWindow = std::make_unique<MainWindow> ("Orvel Upgrader - simulated " + model, bus, timeouts);
    }

    void shutdown() override
    {
        mainWindow.reset();    // no more sends once the main component has gone
        instrument->waitIdle (2000);

        const auto reportPath = juce::SystemStats::getEnvironmentVariable ("ORVEL_SIM_REPORT", {});
        if (reportPath.isNotEmpty())
            juce::File::getCurrentWorkingDirectory().getChildFile (reportPath).replaceWithText (describe (model, *instrument), false, false, "\n");

        instrument.reset();
    }

    void systemRequestedQuit() override { quit(); }

private:
    VirtualMidiPorts bus;
    juce::String model;
    std::unique_ptr<SimulatedInstrument> instrument;
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (simulatedUpgraderApplication)
