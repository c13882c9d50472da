#pragma once

// Shared by the upgrade engine's and the firmware transfer's tests: a listener
// that writes down every call in order, test images, a reader of the File
// Dump messages the engine sent, and a rig of bus, scanner, engine and
// simulated instrument that the test drives scan by scan and tick by tick.

#include "midi/UpgradeManager.h"
#include "support/SimulatedInstrument.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace EngineTest
{
using Engine = Midi::UpgradeManager;
using Device = Midi::MidiScanner::Device;

/** The engine's record of the device. Where it has none the test fails and
    goes on with a record of no instrument, rather than crash and take the
    rest of the suite with it. Message thread. */
inline Engine::UpgradeRecord& recordOf (Engine& engine, Device* device)
{
    if (auto* record = engine.records[engine.findRecord (device)])
        return *record;

    ADD_FAILURE() << "the engine holds no record of " << (device != nullptr ? device->name : "no device");
    static Engine::UpgradeRecord noRecord;
    noRecord.clear();
    return noRecord;
}

inline const char* stageName (int stage)
{
    static const char* const names[] = { "Idle", "Connected", "Data", "Restarting",
                                         "Completed", "ErrorValidation", "ErrorTimeout" };
    return stage >= 0 && stage < 7 ? names[stage] : "?";
}

/** Writes down every listener call as one line, in order. sysexReceived comes
    on the MIDI input thread, so the log has a lock of its own. */
class RecordingListener : public Engine::Listener
{
public:
    void deviceConnected (Device*, const juce::String& serial, const juce::String& deviceId,
                          bool isBootloader) override
    {
        add ("connected " + serial + " " + deviceId + (isBootloader ? " bootloader" : " firmware"));
    }

    void deviceDisconnected (const juce::String& serial, const juce::String& deviceId) override
    {
        add ("disconnected " + serial + " " + deviceId);
    }

    void upgradeStageChanged (const juce::String& serial, const juce::String& deviceId, int stage) override
    {
        add ("stage " + serial + " " + deviceId + " " + stageName (stage));

        if (onStage)
            onStage (stage);
    }

    void upgradeProgress (int done, int total) override
    {
        add ("progress " + juce::String (done) + "/" + juce::String (total));
    }

    void sysexReceived (const juce::String& serial, const juce::String& deviceId,
                        const juce::MidiMessage& message) override
    {
        const std::lock_guard<std::mutex> guard (mutex);
        sysex.push_back ({ serial, deviceId, message });
        calls.push_back (("message " + serial + " " + deviceId).toStdString());
    }

    std::vector<std::string> takeCalls()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        auto taken = std::move (calls);
        calls.clear();
        return taken;
    }

    /** Calls since the last take whose text begins with `prefix`. */
    std::vector<std::string> callsStartingWith (const std::string& prefix)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        std::vector<std::string> matching;

        for (const auto& call : calls)
            if (call.rfind (prefix, 0) == 0)
                matching.push_back (call);

        return matching;
    }

    bool heard (const std::string& call)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::find (calls.begin(), calls.end(), call) != calls.end();
    }

    struct Sysex
    {
        juce::String serial, deviceId;
        juce::MidiMessage message;
    };

    std::vector<Sysex> takeSysex()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return std::move (sysex);
    }

    /** Runs inside upgradeStageChanged, on the message thread. */
    std::function<void (int stage)> onStage;

private:
    void add (const juce::String& call)
    {
        const std::lock_guard<std::mutex> guard (mutex);
        calls.push_back (call.toStdString());
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<Sysex> sysex;
};

/** A firmware image for the tests: its header text and a body whose every
    byte position differs from its neighbours', all 256 values included. */
struct TestImage
{
    explicit TestImage (int length, std::string headerText = "=osprin\n/1\nm2.02 (02 Feb 2025)\n~0123ABCD/1A2B3\n\n")
        : header (std::move (headerText))
    {
        body.resize ((size_t) length);

        for (int i = 0; i < length; ++i)
            body[(size_t) i] = (juce::uint8) ((i * 7 + i / 256) & 0xff);
    }

    /** Fills a record as a wizard does before it sends the image. */
    void fill (Engine::UpgradeRecord& record, bool restartAfter = false) const
    {
        record.headerText = header.c_str();
        record.headerLength = (juce::uint8) header.size();
        record.imageData = body.data();
        record.imageLength = (juce::int32) body.size();
        record.enciphered = true;
        record.restartAfter = restartAfter;
    }

    std::vector<juce::uint8> headerBytes() const { return { header.begin(), header.end() }; }

    std::string header;
    std::vector<juce::uint8> body;
};

/** One File Dump message the engine sent, read straight from its bytes:
    "request READY", "header INFO TEXT 48", "packet 5" and so on. */
inline std::string describeSent (const juce::MidiMessage& message)
{
    const auto* bytes = message.getRawData();
    const int size = message.getRawDataSize();

    if (size < 7 || bytes[0] != 0xf0 || bytes[1] != 0x7e || bytes[3] != 0x07)
        return "other";

    const auto text = [&] (int from, int to) { return std::string (bytes + from, bytes + to); };

    switch (bytes[4])
    {
        case 0x03: return "request " + text (10, size - 1);
        case 0x02: return "packet " + std::to_string (bytes[5]);
        case 0x01:
        {
            const int length = bytes[10] | bytes[11] << 7 | bytes[12] << 14 | bytes[13] << 21;
            return "header " + text (14, size - 1) + " " + text (6, 10) + " " + std::to_string (length);
        }
        default: return "other";
    }
}

inline std::vector<std::string> describeAll (const std::vector<juce::MidiMessage>& messages, size_t from = 0)
{
    std::vector<std::string> described;

    for (auto i = from; i < messages.size(); ++i)
        described.push_back (describeSent (messages[i]));

    return described;
}

/** A Device as the scanner makes one from a complete INFO reply, with an
    output on the bus whose messages go to `receiver`. An empty serial gives
    a Device named by its input, as a reply without a "#" line does. The
    reply's other lines (hardware, versions), each ended by a newline, may
    follow its serial. */
inline Device* addDevice (Midi::MidiScanner& scanner, VirtualMidiPorts& bus, const juce::String& serial,
                          const juce::String& deviceId, bool bootloader,
                          VirtualMidiPorts::Receiver receiver = [] (const juce::MidiMessage&) {},
                          const juce::String& moreInfoLines = {})
{
    auto device = std::make_unique<Device>();
    const auto info = "=" + deviceId + "\n#" + serial + "\n" + moreInfoLines + "\n";
    device->infoText.append (reinterpret_cast<const juce::uint8*> (info.toRawUTF8()),
                             (juce::uint16) info.getNumBytesAsUTF8());
    device->infoText.parse();
    device->hasSerial = serial.length() > 1;
    device->isBootloader = bootloader;

    const auto outputId = bus.addOutput (bootloader ? "Orvel Bootloader" : "Orvel Osprin", std::move (receiver));
    device->name = device->hasSerial ? serial : "input-" + outputId;
    device->outputPort = scanner.outputs.add (new Midi::MidiScanner::OutputPort (bus, outputId));
    device->outputReady = true;

    const juce::ScopedLock sl (scanner.lock);
    return scanner.devices.add (device.release());
}

/** Timeouts that keep the tests of silence short; the others run with the
    built-in waits, which a reply ends at once. */
inline Engine::Timeouts shortTimeouts()
{
    Engine::Timeouts t;
    t.reply = 300;
    return t;
}

/** A bus with one simulated instrument, the scanner over it and the engine,
    with a recording listener. The test is the message thread and drives the
    scans and ticks itself. */
struct InstrumentRig
{
    explicit InstrumentRig (InstrumentSettings settings = {}, Engine::Timeouts timeouts = {})
        : engine (scanner, timeouts),
          instrument (bus, std::move (settings))
    {
        scanner.synthPortNames = { "Orvel Varkolian", "Orvel Osprin" };
        scanner.bootloaderPortNames = { "Orvel Bootloader" };
        engine.listeners.push_back (&listener);
    }

    ~InstrumentRig()
    {
        scanner.stopScanning();
    }

    /** Scans until `done` holds, letting the instrument finish whatever it is
        doing before each scan; false when it never does. */
    bool scanUntil (const std::function<bool()>& done, int maxScans = 200)
    {
        for (int i = 0; i < maxScans; ++i)
        {
            instrument.waitIdle();
            bus.waitUntilDelivered();
            scanner.timerCallback();

            if (done())
                return true;

            juce::Thread::sleep (5);
        }

        return false;
    }

    bool scanUntilHeard (const std::string& call) { return scanUntil ([&] { return listener.heard (call); }); }

    /** Plugs the instrument in and scans until it has been announced;
        null when it never is. */
    Device* plugInAndFind()
    {
        instrument.plugIn();
        const auto announced = scanUntil ([this] { return ! listener.callsStartingWith ("connected").empty(); });
        return announced ? device() : nullptr;
    }

    Device* device() { return scanner.devices.isEmpty() ? nullptr : scanner.devices.getFirst(); }

    Engine::UpgradeRecord& recordOf (Device* d) { return EngineTest::recordOf (engine, d); }

    /** What a wizard does to upload to a device running its firmware. */
    void requestBoot (Device* d, const TestImage& image, bool restartAfter = false)
    {
        auto& record = recordOf (d);
        image.fill (record, restartAfter);
        record.stage = Engine::Connected;
        record.countdown = Engine::rebootTicks;
        engine.reportStage (record);
        engine.sendFileRequest (d, "BOOT", false);
    }

    /** Ticks until no record is sending any more; false after `maxTicks`. */
    bool tickUntilSent (int maxTicks = 400)
    {
        for (int i = 0; i < maxTicks; ++i)
        {
            bool anySending = false;

            for (auto* record : engine.records)
                anySending = anySending || record->sending;

            if (! anySending)
                return true;

            engine.timerCallback();
        }

        return false;
    }

    std::vector<juce::uint8> fileBytes (const juce::String& name)
    {
        for (const auto& file : instrument.receivedFiles())
            if (file.name == name)
                return file.bytes;

        return {};
    }

    VirtualMidiPorts bus;
    Midi::MidiScanner scanner { bus };
    RecordingListener listener;
    Engine engine;
    SimulatedInstrument instrument;
};

inline double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

} // namespace EngineTest
