// Throughput of the File Dump packet encoder and decoder, and the wall time of
// an image's data phase paced by the engine's real 50 ms timer.

#include "midi/UpgradeManager.h"
#include "support/SimulatedInstrument.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace
{
using Engine = Midi::UpgradeManager;
using Clock = std::chrono::steady_clock;

constexpr int imageLength = 131072;

// The low byte of i * 31 repeats every 256 bytes, and adding i >> 9 shifts the pattern by one for
// each 512-byte block: byte 0 is 0 and byte 512 is 1. The content is the same on every run, so
// timings stay comparable.
std::vector<juce::uint8> makeImage()
{
    std::vector<juce::uint8> image (imageLength);

    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (juce::uint8) (i * 31 + (i >> 9));

    return image;
}

// Rewinds the record to the first packet of the file. The record only points at the vector's
// bytes, so the vector must outlive its use and must not be resized meanwhile.
void startFile (Engine::UpgradeRecord& record, const std::vector<juce::uint8>& file)
{
    record.data = file.data();
    record.position = 0;
    record.end = (juce::int32) file.size();
    record.packetNumber = 0;
}

void packetEncoder (benchmark::State& state)
{
    const auto image = makeImage();
    Engine::UpgradeRecord record;
    juce::uint8 packet[Midi::FileDump::maxPacketSize];

    for (auto _ : state)
    {
        // Encoding moves the record forward until buildNextPacket returns 0, so without this
        // rewind every iteration after the first would find the file already at its end.
        startFile (record, image);

        while (Engine::buildNextPacket (record, packet) != 0)
            benchmark::DoNotOptimize (packet);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * imageLength);
}

void packetDecoder (benchmark::State& state)
{
    const auto image = makeImage();
    Engine::UpgradeRecord record;
    startFile (record, image);

    // The bodies as the receiver takes them: without the F0 and the F7.
    std::vector<std::vector<juce::uint8>> bodies;
    juce::uint8 packet[Midi::FileDump::maxPacketSize];

    // The packets are built once, before the timed loop, so that only parsing is measured.
    while (const auto size = Engine::buildNextPacket (record, packet))
        bodies.emplace_back (packet + 1, packet + size - 1);

    Midi::FileDumpReceiver receiver;

    for (auto _ : state)
    {
        receiver.reset();

        for (const auto& body : bodies)
            receiver.parse (body.data(), (int) body.size());

        benchmark::DoNotOptimize (receiver.data);
    }

    state.SetBytesProcessed ((int64_t) state.iterations() * imageLength);
}

/** The engine with its ticks timed: from the first tick that sends data to
    the end of the tick that finished the image. */
struct TimedEngine : Engine
{
    using Engine::Engine;

    // Runs on the message thread, the same one that reads these fields in the benchmark, so they
    // need no lock. Only the first record is watched.
    void timerCallback() override
    {
        const auto start = Clock::now();

        if (! started && ! records.isEmpty() && records.getFirst()->sending)
        {
            started = true;
            firstTick = start;
        }

        // Taken before the engine runs, so the tick that completes the image is still counted
        // while later ticks are not.
        const bool timed = started && ! finished;
        Engine::timerCallback();

        if (! timed)
            return;

        ++ticks;

        if (records.getFirst()->stage == Completed)
        {
            finished = true;
            lastTickEnd = Clock::now();
        }
    }

    bool started = false, finished = false;
    int ticks = 0;
    Clock::time_point firstTick, lastTickEnd;
};

// 131072 bytes make 1171 packets: 97 ticks of 12 and a 98th that sends the
// last 7 and finds the end, so at best 97 gaps of 50 ms.
constexpr double pacingFloorMs = 97.0 * Engine::tickMs;

void dataPhaseOfAnImage (benchmark::State& state)
{
    // Both outlive the loop because the record keeps bare pointers to them. The header's 20000 is
    // hexadecimal for the image's 131072 bytes.
    const auto image = makeImage();
    const std::string header = "=osprin\n/1\nw1.10 (02 Feb 2025)\n~0123ABCD/20000\n\n";

    for (auto _ : state)
    {
        VirtualMidiPorts bus;
        Midi::MidiScanner scanner (bus);
        scanner.synthPortNames = { "Orvel Osprin" };
        scanner.bootloaderPortNames = { "Orvel Bootloader" };
        TimedEngine engine (scanner);

        InstrumentSettings settings;
        settings.startInBootloader = true;
        SimulatedInstrument instrument (bus, settings);
        instrument.plugIn();

        // No message loop runs here, so the scans are driven by hand. Waiting for the instrument
        // and the bus first lets each scan see the replies to the one before.
        for (int scan = 0; scan < 100 && engine.records.isEmpty(); ++scan)
        {
            instrument.waitIdle();
            bus.waitUntilDelivered();
            scanner.timerCallback();
        }

        if (engine.records.isEmpty())
        {
            // SkipWithError only marks the run as failed; leaving the loop is up to the benchmark.
            state.SkipWithError ("the instrument was never found");
            break;
        }

        auto& record = *engine.records.getFirst();
        record.headerText = header.c_str();
        record.headerLength = (juce::uint8) header.size();
        record.imageData = image.data();
        record.imageLength = imageLength;
        record.enciphered = true;
        engine.beginTransfer (record, record.device);

        const auto deadline = Clock::now() + std::chrono::seconds (30);

        // The engine's timer fires only while messages are dispatched. The 20 ms slices merely set
        // how often the conditions are checked, as the end time is stamped inside the tick itself.
        while (! engine.finished && record.sending && Clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

        if (! engine.finished)
        {
            state.SkipWithError ("the image was not sent");
            break;
        }

        const std::chrono::duration<double> elapsed = engine.lastTickEnd - engine.firstTick;
        state.SetIterationTime (elapsed.count());
        state.counters["ticks"] = engine.ticks;
        // A run of 4.85 s gives 1.0, the floor, and one of 5.335 s gives 1.1.
        state.counters["ratio_to_floor"] = elapsed.count() * 1000.0 / pacingFloorMs;
        scanner.stopScanning();
    }
}
} // namespace

BENCHMARK (packetEncoder);
BENCHMARK (packetDecoder);
// Manual time leaves the setup and the search for the instrument out of the result. Three
// iterations take at least 3 * 4.85 = 14.55 s.
BENCHMARK (dataPhaseOfAnImage)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

// JUCE's message manager must exist for the engine's timer.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
