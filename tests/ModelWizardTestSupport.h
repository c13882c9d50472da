#pragma once

// Shared by the Osprin and Varkolian wizards' tests: the main component's
// side of a wizard with the choice boxes on show, a recorder of the commands
// the instrument gets, the maker's commands as golden bytes, and two rigs:
// a bench on which the test makes devices and announces them through the
// engine, and a session with a simulated instrument that the scanner finds.

#include "EngineTestSupport.h"
#include "support/SimulatedInstrument.h"
#include "wizards/OsprinWizard.h"
#include "wizards/VarkolianWizard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <mutex>
#include <type_traits>
#include <vector>

namespace WizardTest
{
using Bytes = std::vector<juce::uint8>;
using Device = Midi::MidiScanner::Device;
using Engine = Midi::UpgradeManager;

//==============================================================================
/** The main component's side of the wizards: every wizard's choice boxes,
    each with the wizard that asked for it, and counts of the refreshes asked
    for (from either thread). */
class Screen : public WizardBase::Listener
{
public:
    struct Box
    {
        std::vector<juce::String> options;
        int x, y;
        const WizardBase* owner;
    };

    void wizardChanged() override { ++changes; }
    void wizardRepaintNeeded (bool updateControls) override { ++(updateControls ? controlRepaints : repaints); }

    void removeChoiceBoxes (WizardBase& wizard) override
    {
        boxes.erase (std::remove_if (boxes.begin(), boxes.end(), [&] (const Box& b) { return b.owner == &wizard; }),
                     boxes.end());
        ++removals;
    }

    int addChoiceBox (WizardBase& wizard, const juce::StringArray& options, int x, int y) override
    {
        boxes.push_back ({ { options.begin(), options.end() }, x, y, &wizard });
        return (int) boxesOf (wizard).size() - 1;
    }

    /** The boxes one wizard asked for, in its row order. */
    std::vector<Box> boxesOf (const WizardBase& wizard) const
    {
        std::vector<Box> own;
        std::copy_if (boxes.begin(), boxes.end(), std::back_inserter (own), [&] (const Box& b) { return b.owner == &wizard; });
        return own;
    }

    std::atomic<int> changes { 0 }, repaints { 0 }, controlRepaints { 0 };
    int removals = 0;
    std::vector<Box> boxes;   // every wizard's, in the order asked for; message thread only
};

//==============================================================================
// The maker's commands, whole messages.

inline Bytes streamingOn() { return { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x7f, 0xf7 }; }
inline Bytes streamingOff() { return { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x00, 0xf7 }; }
inline Bytes storedLevelsRequest() { return { 0xf0, 0x00, 0x5e, 0x33, 0x10, 0xf7 }; }

inline Bytes pitchLevel (juce::uint8 note, juce::uint8 level)
{
    return { 0xf0, 0x00, 0x5e, 0x33, 0x01, note, level, 0xf7 };
}

/** The six calibration values of a joystick that reached raw 0 and 4096 on
    both axes and rested at 2048, 2048: 573, 2048, 3523, 573, 2048, 3523. */
inline std::vector<Bytes> fullReachCalibration()
{
    return {
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x10, 0x04, 0x3d, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x11, 0x10, 0x00, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x12, 0x1b, 0x43, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x13, 0x04, 0x3d, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x14, 0x10, 0x00, 0xf7 },
        { 0xf0, 0x00, 0x5e, 0x33, 0x00, 0x15, 0x1b, 0x43, 0xf7 },
    };
}

inline std::vector<Bytes> concat (std::initializer_list<std::vector<Bytes>> parts)
{
    std::vector<Bytes> all;

    for (const auto& part : parts)
        all.insert (all.end(), part.begin(), part.end());

    return all;
}

inline juce::MidiMessage messageOf (const Bytes& bytes) { return juce::MidiMessage (bytes.data(), (int) bytes.size()); }

inline juce::MidiMessage joystickPosition (int rawX, int rawY)
{
    return messageOf ({ 0xf0, 0x00, 0x5e, 0x33, 0x40, (juce::uint8) (rawX >> 7), (juce::uint8) (rawX & 0x7f),
                        (juce::uint8) (rawY >> 7), (juce::uint8) (rawY & 0x7f), 0xf7 });
}

/** Full reach in the four directions, then 40 positions of rest in the
    middle: the position after which the calibration is complete is last. */
inline std::vector<juce::MidiMessage> completingPositions()
{
    std::vector<juce::MidiMessage> positions { joystickPosition (4096, 2048), joystickPosition (2048, 4096),
                                               joystickPosition (0, 2048), joystickPosition (2048, 0) };

    for (int i = 0; i < JoystickCalibration::trailSize; ++i)
        positions.push_back (joystickPosition (2048, 2048));

    return positions;
}

/** The stored-levels reply with `filler` bytes between its command byte and
    the two levels (twelve in the instrument's own reply) and `trailing`
    bytes after them. */
inline juce::MidiMessage storedLevelsReply (juce::uint8 level2V, juce::uint8 level5V, int filler = 12, int trailing = 0)
{
    Bytes bytes { 0xf0, 0x00, 0x5e, 0x33, 0x50 };
    bytes.insert (bytes.end(), (size_t) filler, 0x01);
    bytes.push_back (level2V);
    bytes.push_back (level5V);
    bytes.insert (bytes.end(), (size_t) trailing, 0x02);
    bytes.push_back (0xf7);
    return messageOf (bytes);
}

inline bool isMakerCommand (const Bytes& bytes)
{
    return bytes.size() >= 5 && bytes[0] == 0xf0 && bytes[1] == 0x00 && bytes[2] == 0x5e && bytes[3] == 0x33;
}

//==============================================================================
template <typename Wizard>
int stateOf (Wizard& wizard)
{
    const juce::ScopedLock sl (wizard.lock);
    return wizard.state;
}

template <typename Wizard>
Device* deviceOf (Wizard& wizard)
{
    const juce::ScopedLock sl (wizard.lock);
    return wizard.device;
}

/** What the instrument's INFO text says of it. */
struct Identity
{
    juce::String deviceId;
    juce::String serial;
    juce::String hardware;
    juce::String versionLines;   // such as "b0.14\nm2.01\n"
    bool bootloader = false;
};

inline Identity osprinIdentity (juce::String versionLines = "b0.15 (19 Mar 2025)\nm2.01\nk1.05\ns1.04\nw1.02\n")
{
    return { "osprin", "OSP00042", "1", std::move (versionLines) };
}

inline Identity varkolianIdentity (juce::String versionLines = "b1.01\nm1.11\n")
{
    return { "varkolin", "VRK00007", "2", std::move (versionLines) };
}

//==============================================================================
/** Bus, scanner, engine and the wizards as the main component builds them,
    with no scanning: the test makes each device, announces and loses it
    through the engine and hands it the instrument's messages. Everything the
    wizards send to any device is recorded. */
struct WizardBench
{
    WizardBench()
    {
        for (auto* wizard : { (ModelWizard*) &varkolian, (ModelWizard*) &osprin })
            wizard->exitApplication = [this] { ++exits; };
    }

    /** A device as the scanner makes one from a complete INFO reply. */
    Device* addInstrument (const Identity& identity)
    {
        return EngineTest::addDevice (scanner, bus, identity.serial, identity.deviceId, identity.bootloader,
                                      [this] (const juce::MidiMessage& m) { record (m); },
                                      "/" + identity.hardware + "\n" + identity.versionLines);
    }

    Device* announceNew (const Identity& identity)
    {
        auto* device = addInstrument (identity);
        announce (device);
        return device;
    }

    void announce (Device* device) { engine.announceDevice (*engine.getOrCreateRecord (device), device); }
    /** The device's ports are gone: reported lost, then deleted, as the
        scanner does. */
    void lose (Device* device)
    {
        engine.deviceLost (device->name);
        const juce::ScopedLock sl (scanner.lock);
        scanner.devices.removeObject (device);
    }
    void receive (Device* device, const juce::MidiMessage& message) { engine.handleDeviceMessage (device->name, message); }

    void receiveAll (Device* device, const std::vector<juce::MidiMessage>& messages)
    {
        for (const auto& message : messages)
            receive (device, message);
    }

    Engine::UpgradeRecord& recordOf (Device* device) { return EngineTest::recordOf (engine, device); }

    /** The maker commands sent since the last take. */
    std::vector<Bytes> takeCommands()
    {
        std::vector<Bytes> commands;
        const std::lock_guard<std::mutex> guard (sentMutex);

        for (auto& message : sent)
            if (isMakerCommand (message))
                commands.push_back (std::move (message));

        sent.clear();
        return commands;
    }

    /** Every message sent since the last take, File Dump ones included. */
    std::vector<Bytes> takeSent()
    {
        const std::lock_guard<std::mutex> guard (sentMutex);
        return std::exchange (sent, {});
    }

    static Engine::Timeouts quickTimeouts()
    {
        Engine::Timeouts t;
        t.afterHeader = 5;
        t.reply = 40;
        t.afterReadyExtra = 5;
        return t;
    }

    VirtualMidiPorts bus;
    Midi::MidiScanner scanner { bus };
    Engine engine { scanner, quickTimeouts() };
    Screen screen;
    ConnectWizard connectWizard { &engine, &screen };
    VarkolianWizard varkolian { &engine, &screen };
    OsprinWizard osprin { &engine, &screen };
    int exits = 0;

private:
    void record (const juce::MidiMessage& message)
    {
        const auto* data = message.getRawData();
        const std::lock_guard<std::mutex> guard (sentMutex);
        sent.emplace_back (data, data + message.getRawDataSize());
    }

    std::mutex sentMutex;
    std::vector<Bytes> sent;
};

//==============================================================================
using Buttons = std::pair<juce::String, juce::String>;   // secondary, primary

/** A bench with one model's wizard under test, and the moves that bring it
    to its list and its joystick stage, each taking the commands sent on the
    way. */
template <typename Wizard>
class ModelWizardTest : public ::testing::Test
{
public:
    static Identity defaultIdentity()
    {
        if constexpr (std::is_same_v<Wizard, OsprinWizard>)
            return osprinIdentity();
        else
            return varkolianIdentity();
    }

    Device* showList (const Identity& identity = defaultIdentity())
    {
        auto* device = bench.announceNew (identity);
        bench.takeCommands();
        return device;
    }

    Device* toJoystickStage()
    {
        auto* device = showList();
        wizard.secondaryButtonClicked();
        bench.takeCommands();
        return device;
    }

    Device* toJoystickComplete()
    {
        auto* device = toJoystickStage();
        bench.receiveAll (device, completingPositions());
        bench.takeCommands();
        return device;
    }

    Buttons buttons() { return { wizard.getSecondaryButtonText(), wizard.getPrimaryButtonText() }; }

    WizardBench bench;
    Wizard& wizard = pick (bench);

private:
    static Wizard& pick (WizardBench& b)
    {
        if constexpr (std::is_same_v<Wizard, OsprinWizard>)
            return b.osprin;
        else
            return b.varkolian;
    }
};

//==============================================================================
/** A simulated instrument on the bus, found by the scanner; the test is the
    message thread and drives the scans and the engine's ticks. */
struct Session
{
    explicit Session (InstrumentSettings settings, Engine::Timeouts timeouts = {})
        : engine (scanner, timeouts),
          instrument (bus, std::move (settings))
    {
        scanner.synthPortNames = { "Orvel Varkolian", "Orvel Osprin" };
        scanner.bootloaderPortNames = { "Orvel Bootloader" };

        for (auto* wizard : { (ModelWizard*) &varkolian, (ModelWizard*) &osprin })
            wizard->exitApplication = [this] { ++exits; };
    }

    ~Session()
    {
        // No delivery may reach a wizard once it is gone.
        scanner.stopScanning();
    }

    /** One scan and one engine tick, each once the instrument is idle. */
    void step()
    {
        instrument.waitIdle();
        bus.waitUntilDelivered();
        scanner.timerCallback();
        instrument.waitIdle();
        bus.waitUntilDelivered();
        engine.timerCallback();
    }

    bool runUntil (const std::function<bool()>& done, int maxSteps = 3000)
    {
        for (int i = 0; i < maxSteps; ++i)
        {
            if (done())
                return true;

            step();
        }

        return done();
    }

    std::vector<juce::uint8> imageReceived (int index)
    {
        int seen = 0;

        for (const auto& file : instrument.receivedFiles())
            if (file.name == "IMAGE" && seen++ == index)
                return file.bytes;

        return {};
    }

    VirtualMidiPorts bus;
    Midi::MidiScanner scanner { bus };
    Engine engine;
    Screen screen;
    ConnectWizard connectWizard { &engine, &screen };
    VarkolianWizard varkolian { &engine, &screen };
    OsprinWizard osprin { &engine, &screen };
    SimulatedInstrument instrument;
    int exits = 0;
};

inline Engine::Timeouts shortTimeouts()
{
    Engine::Timeouts t;
    t.reply = 200;
    return t;
}

inline Bytes bytesOf (const Firmware& image)
{
    return { image.getData(), image.getData() + image.getLength() };
}

} // namespace WizardTest
