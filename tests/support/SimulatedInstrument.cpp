/*
 * Plays the hardware end of a MIDI link on a virtual bus, so that tests can drive a program
 * against it and inject failures. What the program sends enters on its own thread through
 * receive(), which records and queues it; one instrument thread, in run(), takes the queue message
 * by message and sends or schedules the answers. Received files build up packet by packet and
 * become installed versions at the "RUN" request. All of this shares a single lock and condition
 * variable, and the waiting functions rely on touch() to learn of changes. Ports are taken down in
 * two steps, because their removal must happen with the lock released.
 */
#include "support/SimulatedInstrument.h"

#include "support/InstrumentFileDump.h"

#include <chrono>
#include <cmath>

namespace Dump = InstrumentDump;

namespace
{
    using Clock = std::chrono::steady_clock;
    using Bytes = Dump::Bytes;

    // What the program accepts: handshakes and packets to device 00, headers
    // from sender 01. A corrupted reply carries our own device byte instead.
    constexpr juce::uint8 programDevice = 0x00, instrumentDevice = 0x01, allCall = 0x7F;

    // The joystick stream: a few full turns near the edge, so that every
    // direction collects plenty of samples, then a rest in the middle with a
    // jitter of a few raw units, well inside what counts as resting.
    constexpr int circleTurns = 3, positionsPerTurn = 48;
    // In raw units the circle runs from 205 to 3891 on each axis: (0.9 + 1) * 2048 = 3891.2 and
    // (-0.9 + 1) * 2048 = 204.8, both rounded.
    constexpr double circleRadius = 0.9;
    // Added to x and subtracted from y, so a resting position stays within 2045 to 2051 on both
    // axes.
    constexpr int restJitter[] = { 0, 3, -2, 1, -3, 2 };

    // Compared with the whole third line of a received header file, its leading 'm' included.
    const juce::String bootloaderUpdaterLine = "m9.99 (blug)";
    // The order of the version lines in the INFO text. A kind missing from this string is not
    // reported, even if the settings hold a version for it.
    constexpr const char* versionKindsInOrder = "bmksw";

    bool addressedToUs (juce::uint8 device) { return device == instrumentDevice || device == allCall; }

    // Maps -1..1 to 0..4096 with the centre at 2048. The limit of 16383 keeps the value within 14
    // bits, which the two 7-bit bytes of a position message can carry.
    int joystickRaw (double v) { return juce::jlimit (0, 16383, (int) std::lround ((v + 1.0) * 2048.0)); }

    /** F0 00 5E 33 40 xh xl yh yl F7 */
    Bytes joystickPosition (int step)
    {
        int x = 2048, y = 2048;
        if (step < circleTurns * positionsPerTurn)
        {
            // Step 0 gives x = 3891, y = 2048; step 12, a quarter turn, gives x = 2048, y = 3891.
            // After step 143 the three turns are done.
            const auto angle = juce::MathConstants<double>::twoPi * step / positionsPerTurn;
            x = joystickRaw (circleRadius * std::cos (angle));
            y = joystickRaw (circleRadius * std::sin (angle));
        }
        else
        {
            // Step 144 is a multiple of 6, so the rest begins with jitter 0; step 145 gives x =
            // 2051, y = 2045.
            const auto jitter = restJitter[(size_t) step % std::size (restJitter)];
            x += jitter;
            y -= jitter;
        }
        // Data bytes of a system-exclusive message must stay below 80 hex, hence the split into
        // 7-bit halves: 3891 becomes 30 and 51, since 30 * 128 + 51 = 3891.
        return { 0xF0, 0x00, 0x5E, 0x33, 0x40, (juce::uint8) (x >> 7), (juce::uint8) (x & 0x7F),
                 (juce::uint8) (y >> 7), (juce::uint8) (y & 0x7F), 0xF7 };
    }

    // Four whole messages, none of them a File Dump message, that a reader of replies has to skip.
    std::vector<Bytes> noise()
    {
        return { { 0x90, 0x3C, 0x64 }, { 0xB0, 0x01, 0x40 }, { 0xF0, 0x00, 0x5E, 0x33, 0x20, 0x01, 0x02, 0xF7 },
                 { 0x80, 0x3C, 0x00 } };
    }

    // The index counts from 0. A text with too few lines gives an empty string, which
    // installReceivedImages() then passes over.
    juce::String lineOf (const std::vector<juce::uint8>& text, int index)
    {
        auto lines = juce::StringArray::fromLines (juce::String::createStringFromData (text.data(), (int) text.size()));
        return index < lines.size() ? lines[index].trimCharactersAtEnd ("\r") : juce::String();
    }
} // namespace

// Except for receive(), which takes the lock itself, and run(), which holds it for its whole loop,
// the functions here expect the caller to hold the lock already.
struct SimulatedInstrument::Impl
{
    // inBootloader is read from settings, not from the moved-from argument. This depends on
    // settings being declared before inBootloader, as members are initialised in order of
    // declaration.
    Impl (VirtualMidiPorts& portBus, InstrumentSettings initial)
        : bus (portBus), settings (std::move (initial)), inBootloader (settings.startInBootloader)
    {
    }

    // An action to run once, on the instrument's thread and with the lock held. Something that
    // repeats has to schedule itself again.
    struct Scheduled
    {
        Clock::time_point due;
        // Breaks ties: of two actions due at the same instant, the one scheduled first runs first.
        juce::uint64 order;
        bool isWork;   // waitIdle waits for it (the joystick stream is not work)
        std::function<void()> action;
    };

    VirtualMidiPorts& bus;

    // Guards every member below. Taken by the instrument's thread, by the
    // program's sending threads (inside the output's receiver, under the
    // port's send lock) and by the test's threads. It is taken after a port's
    // send lock and before the bus's lock, and never held while a port is
    // removed (removal waits for the send lock).
    mutable std::mutex lock;
    std::condition_variable changed;   // signalled whenever anything below changes
    // Lets waitFor() tell a real change from a wake-up without cause, by comparing the count
    // before and after.
    juce::uint64 changes = 0;

    InstrumentSettings settings;
    InstrumentFaults faults;           // also written without the lock by faults(), while idle
    bool inBootloader;
    bool quitting = false;

    // Ports
    bool pluggedIn = false;
    int session = 0;                   // bumped at every plug-in and unplug; a receiver of an old session drops
    // Still set after takeDownPorts(): pluggedIn false with identifiers present means that the
    // ports are waiting to be removed.
    juce::String inputId, outputId;
    // A count, not a flag: the lock is free during a removal, so the instrument can be plugged in
    // and unplugged again before the first removal ends.
    int removalsInProgress = 0;

    // Work
    std::deque<Bytes> incoming;
    // True while run() carries out a message or an action that has already left its queue, so that
    // isIdleLocked() still sees it as work.
    bool handling = false;
    // In no particular order; run() searches for the earliest entry on every pass.
    std::vector<Scheduled> scheduled;
    juce::uint64 nextOrder = 0;

    // Bootloader
    std::vector<ReceivedFile> files;
    int currentFile = -1;              // index in files, -1: no header yet
    int packetsOfCurrentFile = 0;      // every packet since the header, rejected ones too
    // Moves on only when a packet is accepted, so after a rejection the same number is still
    // awaited.
    juce::uint8 expectedPacket = 0;
    // Files of earlier sessions stay in the list for the tests to read; this index keeps them from
    // being installed a second time.
    size_t firstFileOfBootloaderSession = 0;

    // Joystick
    bool streaming = false;
    // Goes up each time streaming goes from off to on. A position still scheduled from the earlier
    // run finds another number and stops, so a quick off and on cannot leave two streams running
    // side by side.
    int streamGeneration = 0;
    int streamStep = 0;
    int positionsSent = 0;

    // Records
    std::vector<Bytes> received;
    // The name of each well-formed request, noted on arrival, whatever device it addresses and
    // whether or not the current mode acts on it.
    std::vector<juce::String> requests;
    std::vector<Bytes> makerCommands;

    std::thread thread;

    //==============================================================================
    void touch()
    {
        ++changes;
        changed.notify_all();
    }

    // Delayed replies and the return from a reboot count as work. The joystick stream must not,
    // since a running one has a next position scheduled all the time.
    bool isIdleLocked() const
    {
        return incoming.empty() && ! handling && removalsInProgress == 0
               && std::none_of (scheduled.begin(), scheduled.end(), [] (auto& s) { return s.isWork; });
    }

    // Wakes nobody. That is enough because it is called from the instrument's thread, whose loop
    // looks for the earliest entry again before it waits; a call from another thread would need
    // touch() as well.
    void schedule (int delayMs, bool isWork, std::function<void()> action)
    {
        scheduled.push_back ({ Clock::now() + std::chrono::milliseconds (delayMs), nextOrder++, isWork, std::move (action) });
    }

    //==============================================================================
    void run()
    {
        // Held through the whole loop and let go only in the waits below and inside removePorts(),
        // so handlers and actions need no locking of their own.
        std::unique_lock<std::mutex> held (lock);
        while (! quitting)
        {
            auto next = std::min_element (scheduled.begin(), scheduled.end(), [] (auto& a, auto& b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });

            handling = true;
            // Queued messages go before scheduled actions, even those already due.
            if (! incoming.empty())
            {
                // Moved out before it is handled, because a handler may take the ports down, which
                // clears the queue.
                auto message = std::move (incoming.front());
                incoming.pop_front();
                handle (message);
            }
            else if (next != scheduled.end() && next->due <= Clock::now())
            {
                // The action must leave the list before it runs: it may schedule another, as the
                // joystick stream does, and so reallocate the vector that next points into.
                auto action = std::move (next->action);
                scheduled.erase (next);
                action();
            }
            else
            {
                // Waiting is not work. The continue also skips touch(), as nothing has changed;
                // after any wake-up, even a spurious one, the loop judges the state afresh.
                handling = false;
                if (next == scheduled.end())
                    changed.wait (held);
                else
                    changed.wait_until (held, next->due);
                continue;
            }

            // Handlers only end the plug session. The ports go here, after the handler has
            // returned, as the lock is released meanwhile. A return from a reboot runs in a later
            // pass, so even with a delay of 0 ms the old ports are removed first.
            removePorts (held);
            handling = false;
            touch();
        }
    }

    //==============================================================================
    // Ports

    void bringUpPorts()
    {
        // Also covers a test that plugs the instrument in while a reboot is pending: the scheduled
        // return then finds the ports up and does nothing.
        if (pluggedIn)
            return;

        const auto name = inBootloader ? settings.bootloaderPortName : settings.portName;
        // The receiver keeps its own copy of the number. With 1 at the first plug-in and 2 at the
        // unplug, the next plug-in has 3, and a late send through the first port still carries 1
        // and is dropped.
        const int mySession = ++session;
        inputId = bus.addInput (name);
        outputId = bus.addOutput (name, [this, mySession] (const juce::MidiMessage& m) { receive (mySession, m); });
        pluggedIn = true;
        touch();
    }

    /** Ends the plug session; the ports themselves go in removePorts, once
        the lock can be let go. */
    void takeDownPorts()
    {
        pluggedIn = false;
        ++session;
        streaming = false;
        incoming.clear();
        scheduled.clear();   // a pending return from a reboot too
        touch();
    }

    // Does nothing while plugged in or when no ports are left. It takes the caller's lock by
    // reference because it lets go of it; the caller must expect the state to have changed on
    // return.
    void removePorts (std::unique_lock<std::mutex>& held)
    {
        if (pluggedIn || (inputId.isEmpty() && outputId.isEmpty()))
            return;

        // Emptied while the lock is still held, so a second caller finds nothing to remove, and a
        // plug-in during the unlocked stretch can store new identifiers without disturbing this
        // removal.
        const auto input = std::exchange (inputId, {});
        const auto output = std::exchange (outputId, {});
        // Raised before the lock is released, so that waitIdle() does not take the gap for
        // idleness.
        ++removalsInProgress;
        held.unlock();
        bus.waitUntilDelivered();   // what it sent before it went reaches the program
        bus.removePort (input);
        bus.removePort (output);
        held.lock();
        --removalsInProgress;
        touch();
    }

    /** The program's send, on its thread: record, queue, never answer here. */
    void receive (int fromSession, const juce::MidiMessage& message)
    {
        auto bytes = Dump::bytesOf (message);
        const std::lock_guard<std::mutex> guard (lock);
        // A message dropped here is not recorded either.
        if (quitting || ! pluggedIn || fromSession != session)
            return;

        // Recorded before it is handled, so messages that the instrument goes on to ignore appear
        // in the records too.
        received.push_back (bytes);
        if (Dump::isMakerCommand (bytes))
            makerCommands.push_back (bytes);
        if (auto body = Dump::sysexBody (bytes))
            if (auto request = Dump::parseRequest (*body))
                requests.push_back (request->name);

        incoming.push_back (std::move (bytes));
        touch();
    }

    void sendNow (const std::vector<Bytes>& messages)
    {
        if (! pluggedIn)
            return;
        for (auto& message : messages)
            bus.send (inputId, Dump::toMessage (message));
    }

    /** Sends a reply, late and wrapped in noise when the faults say so. */
    void reply (std::vector<Bytes> messages, int extraDelayMs = 0)
    {
        // Four noise messages go before each reply message and four after the last: a single
        // handshake becomes nine messages.
        if (faults.noiseAroundReplies)
        {
            std::vector<Bytes> noisy;
            for (auto& message : messages)
            {
                for (auto& n : noise())
                    noisy.push_back (n);
                noisy.push_back (message);
            }
            for (auto& n : noise())
                noisy.push_back (n);
            messages = std::move (noisy);
        }

        // The delays add up: 50 ms for INFO and 100 ms for every reply make 150 ms. With a total
        // of 0 the reply goes out at once, while the message is still being handled.
        const int delayMs = extraDelayMs + faults.replyDelayMs;
        if (delayMs <= 0)
            return sendNow (messages);

        // The batch is one action, so its messages stay together and in order. Meanwhile the
        // instrument goes on handling other messages, and unplugging discards the batch.
        schedule (delayMs, true, [this, messages] { sendNow (messages); });
    }

    Bytes handshakeReply (juce::uint8 code, int number) const
    {
        // The fault puts 01 where the program expects 00. It affects handshakes alone; the INFO
        // file keeps its proper device byte.
        return Dump::handshake (faults.corruptReplies ? instrumentDevice : programDevice, code, number);
    }

    //==============================================================================
    // Messages

    void handle (const Bytes& message)
    {
        auto body = Dump::sysexBody (message);
        if (! body)
            return;

        if (auto request = Dump::parseRequest (*body))
        {
            if (addressedToUs (request->device))
                handleRequest (*request);
        }
        else if (auto header = Dump::parseHeader (*body))
        {
            // A header gets no handshake of its own; the first one answers the first packet.
            if (inBootloader && addressedToUs (header->device) && header->sender == programDevice)
                beginFile (*header);
        }
        else if (body->size() >= 4 && (*body)[0] == 0x7E && (*body)[2] == 0x07 && (*body)[3] == Dump::packetId)
        {
            // Recognised by its leading bytes instead of by parsePacket(), so that a malformed
            // packet still reaches takePacket() and is answered with a NAK.
            if (inBootloader && addressedToUs ((*body)[1]))
                takePacket (*body);
        }
        else if (Dump::isMakerCommand (message) && ! inBootloader)
        {
            handleMakerCommand (*body);
        }
    }

    void handleRequest (const Dump::Request& request)
    {
        // Answered in both modes; the text itself differs between them.
        if (request.type == "TEXT" && request.name == "INFO")
        {
            if (! faults.noInfoReply)
                reply (infoFile(), faults.infoReplyDelayMs);
            return;
        }

        if (request.type != "BIN ")
            return;

        if (request.name == "BOOT" && ! inBootloader)
        {
            reboot (true);
        }
        else if (request.name == "RUN" && inBootloader)
        {
            // Must come before reboot(): a return to the bootloader moves the start of the session
            // to the end of the file list, and nothing would be left to install.
            const bool updaterRan = installReceivedImages();
            reboot (updaterRan && settings.updaterReturnsToBootloader);
        }
        else if (request.name == "READY" && inBootloader && ! faults.silentAfterReady)
        {
            reply ({ handshakeReply (faults.readyAnsweredByAck ? Dump::ackCode : Dump::endOfFileCode, 0) });
        }
    }

    void reboot (bool intoBootloader)
    {
        // Has to come first, because it clears the schedule and would otherwise wipe out the
        // return scheduled below.
        takeDownPorts();
        inBootloader = intoBootloader;
        if (intoBootloader)
            firstFileOfBootloaderSession = files.size();
        currentFile = -1;

        // With no return scheduled the instrument counts as idle and stays away until plugIn() is
        // called.
        if (faults.vanishWhileRebooting)
            return;

        // 0 is a valid override; only a negative value falls back to the delay in the settings.
        const int delayMs = faults.comeBackDelayMs >= 0 ? faults.comeBackDelayMs : settings.rebootDelayMs;
        schedule (delayMs, true, [this] { bringUpPorts(); });
    }

    /** Takes the versions of every header file followed by a complete image
        in this bootloader session; true when one was the bootloader updater. */
    bool installReceivedImages()
    {
        bool updaterRan = false;
        // Looks at neighbouring pairs. For INFO, image, INFO, image the pairs at 0 and 2 match,
        // and the one at 1 fails because it starts with an image. Writing i + 1 < size() also
        // copes with an empty list, where size() - 1 would wrap around.
        for (auto i = firstFileOfBootloaderSession; i + 1 < files.size(); ++i)
        {
            const auto& header = files[i];
            const auto& image = files[i + 1];
            if (header.type != "TEXT" || header.name != "INFO" || ! header.complete || image.type != "BIN "
                || ! image.complete)
                continue;

            // The third line. Its first character is the kind and the rest the version: "m2.01"
            // stores "2.01" under 'm'.
            const auto line = lineOf (header.bytes, 2);
            if (line == bootloaderUpdaterLine)
                updaterRan = true;
            else if (line.length() >= 2)
                settings.versions[(char) line[0]] = line.substring (1);
        }

        // Done after the loop, so the updater's result wins over a 'b' line installed in the same
        // session.
        if (updaterRan)
            settings.versions['b'] = settings.updatedBootloaderVersion;
        return updaterRan;
    }

    void beginFile (const Dump::Header& header)
    {
        // A header that arrives while another file is under way simply starts a new record; the
        // earlier file stays in the list, incomplete.
        ReceivedFile file;
        file.type = header.type;
        file.name = header.name;
        file.declaredLength = header.length;
        // An empty file has no packets that could complete it later.
        file.complete = header.length == 0;
        files.push_back (std::move (file));
        // An index and not a pointer, as the vector may reallocate when it grows.
        currentFile = (int) files.size() - 1;
        packetsOfCurrentFile = 0;
        expectedPacket = 0;
    }

    void takePacket (const Bytes& body)
    {
        // Read from the raw body so that a NAK can name a malformed packet too; a body too short
        // to hold a number is answered with 0.
        const int number = body.size() > 4 ? body[4] : 0;
        if (currentFile < 0)
            return reply ({ handshakeReply (Dump::nakCode, number) });

        auto& file = files[(size_t) currentFile];
        // Counts arrivals, not packet numbers: if packet 1 is rejected and sent again, the
        // arrivals 0, 1, 1 have the indices 0, 1, 2. The fault switches below go by this index.
        const int index = packetsOfCurrentFile++;
        auto packet = Dump::parsePacket (body);
        if (! packet || packet->number != expectedPacket)
        {
            ++file.rejectedPackets;
            return reply ({ handshakeReply (Dump::nakCode, number) });
        }

        file.bytes.insert (file.bytes.end(), packet->data.begin(), packet->data.end());
        // Needs an exact match: 200 declared bytes are complete after packets of 112 and 88, and
        // any byte beyond that makes the file incomplete again.
        file.complete = (int) file.bytes.size() == file.declaredLength;
        // Packet numbers have 7 bits, so 127 is followed by 0.
        expectedPacket = (juce::uint8) ((expectedPacket + 1) & 0x7F);

        if (file.type != "BIN ")
        {
            if (! faults.silentAfterHeaderPacket)
                reply ({ handshakeReply (Dump::ackCode, number) });
            return;
        }

        // The packet's bytes are already stored at this point: the switches from here on change
        // the answer, not the file.
        if (index == faults.vanishAtPacket)
            return takeDownPorts();
        if (index == faults.silentAtPacket)
            return;

        // A switch for this particular packet overrides the general NAK; if several name the same
        // packet, end-of-file goes before wait, and wait before cancel.
        auto code = faults.nakAllPackets ? Dump::nakCode : Dump::ackCode;
        if (index == faults.endOfFileAtPacket)
            code = Dump::endOfFileCode;
        else if (index == faults.waitAtPacket)
            code = Dump::waitCode;
        else if (index == faults.cancelAtPacket)
            code = Dump::cancelCode;
        reply ({ handshakeReply (code, number) });
    }

    void handleMakerCommand (const Bytes& body)
    {
        static const Bytes streamingOn { 0x00, 0x5E, 0x33, 0x00, 0x7F };
        static const Bytes streamingOff { 0x00, 0x5E, 0x33, 0x00, 0x00 };
        static const Bytes levelsRequest { 0x00, 0x5E, 0x33, 0x10 };

        if (body == streamingOn)
        {
            // Every "on" starts the pattern afresh, circle first, as a user
            // who begins the calibration again would.
            streamStep = 0;
            // A stream already running carries on from the reset step; starting a second chain
            // would double the rate.
            if (! streaming)
            {
                streaming = true;
                scheduleNextPosition (++streamGeneration);
            }
        }
        else if (body == streamingOff)
        {
            // The position already scheduled stays in the list and ends the chain when it sees the
            // flag.
            streaming = false;
        }
        else if (body == levelsRequest)
        {
            // 20 bytes in all: five of prefix, fillers 1 to 12, the two levels at offsets 17 and
            // 18, then F7.
            Bytes levels { 0xF0, 0x00, 0x5E, 0x33, 0x50 };
            for (juce::uint8 filler = 1; filler <= 12; ++filler)
                levels.push_back (filler);
            levels.push_back (settings.storedLevel2V);
            levels.push_back (settings.storedLevel5V);
            levels.push_back (0xF7);
            reply ({ levels });
        }
    }

    void scheduleNextPosition (int generation)
    {
        // Each position schedules the next after it is sent, so the interval is a minimum spacing,
        // and a changed setting applies from the next one scheduled.
        schedule (settings.positionIntervalMs, false, [this, generation] {
            if (! streaming || generation != streamGeneration || ! pluggedIn)
                return;
            sendNow ({ joystickPosition (streamStep++) });
            ++positionsSent;
            scheduleNextPosition (generation);
        });
    }

    //==============================================================================
    // INFO

    juce::String infoTextLocked() const
    {
        const juce::String end = faults.crlfLineEnds ? "\r\n" : "\n";
        auto text = "=" + settings.deviceId + end + "/" + settings.hardware + end;
        if (settings.serial.isNotEmpty())
            text += "#" + (inBootloader && ! settings.bootloaderNamesSerial ? juce::String() : settings.serial) + end;

        for (auto* kind = versionKindsInOrder; *kind != 0; ++kind)
        {
            // The bootloader reports its own version and no other.
            if (inBootloader && *kind != 'b')
                continue;
            auto version = settings.versions.find (*kind);
            if (version != settings.versions.end())
                text += juce::String::charToString (*kind) + version->second + end;
        }

        for (int i = 0; i < faults.extraInfoLines; ++i)
            text += "xpadding line " + juce::String (i).paddedLeft ('0', 3) + " to fill the text beyond one packet" + end;

        // An empty line closes the text.
        return text + end;
    }

    std::vector<Bytes> infoFile() const
    {
        // The length sent in the header must count encoded bytes, not characters, so it is taken
        // from the converted text.
        const auto text = infoTextLocked().toStdString();
        const auto* bytes = reinterpret_cast<const juce::uint8*> (text.data());
        const int length = (int) text.size();

        std::vector<Bytes> messages { Dump::fileHeader (programDevice, instrumentDevice, "TEXT", length, "INFO") };
        const int firstNumber = faults.infoPacketsOutOfSequence ? 1 : 0;
        // With default settings the text has 62 bytes and fits one packet. One padding line adds
        // 53, and the 115 bytes go out as packets of 112 and 3.
        for (int offset = 0, number = firstNumber; offset < length; offset += Dump::maxPacketBytes, ++number)
        {
            auto packet = Dump::dataPacket (programDevice, number, bytes + offset,
                                            std::min (Dump::maxPacketBytes, length - offset));
            // The checksum is the last byte before F7. Flipping its lowest bit makes it wrong yet
            // keeps it below 80 hex, so the message remains valid system-exclusive data.
            if (faults.infoBadChecksum)
                packet[packet.size() - 2] ^= 0x01;
            messages.push_back (std::move (packet));
        }
        return messages;
    }
};

//==============================================================================
SimulatedInstrument::SimulatedInstrument (VirtualMidiPorts& bus, InstrumentSettings settings)
    : impl (std::make_unique<Impl> (bus, std::move (settings)))
{
    // Started only once impl is in place, since the thread reaches it through this.
    impl->thread = std::thread ([this] { impl->run(); });
}

SimulatedInstrument::~SimulatedInstrument()
{
    {
        const std::lock_guard<std::mutex> guard (impl->lock);
        impl->quitting = true;
        impl->takeDownPorts();
        impl->changed.notify_all();
    }
    // Joined with the lock released, as the thread needs it to wake up and see quitting.
    impl->thread.join();

    // Removes the ports if the thread left its loop without doing so.
    std::unique_lock<std::mutex> held (impl->lock);
    impl->removePorts (held);
}

void SimulatedInstrument::plugIn()
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->bringUpPorts();
}

void SimulatedInstrument::unplug()
{
    // Blocks until the bus has delivered what was sent. Called from inside the program's send, the
    // removal would wait for a send lock that this very thread holds.
    std::unique_lock<std::mutex> held (impl->lock);
    impl->takeDownPorts();
    impl->removePorts (held);
}

bool SimulatedInstrument::isPluggedIn() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->pluggedIn;
}

bool SimulatedInstrument::isInBootloader() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->inBootloader;
}

juce::String SimulatedInstrument::infoText() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->infoTextLocked();
}

InstrumentFaults& SimulatedInstrument::faults()
{
    return impl->faults;
}

InstrumentSettings SimulatedInstrument::settings() const
{
    // A snapshot, including the versions installed by "RUN" so far.
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->settings;
}

void SimulatedInstrument::updateFaults (std::function<void (InstrumentFaults&)> change)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    // Runs with the lock held, and the mutex is not recursive: change must not call functions of
    // this instrument that take the lock.
    change (impl->faults);
    impl->touch();
}

void SimulatedInstrument::updateSettings (std::function<void (InstrumentSettings&)> change)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    change (impl->settings);
    impl->touch();
}

bool SimulatedInstrument::waitIdle (int timeoutMs)
{
    // One deadline for all the rounds of the loop, not a fresh timeout for each.
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        {
            std::unique_lock<std::mutex> held (impl->lock);
            if (! impl->changed.wait_until (held, deadline, [this] { return impl->isIdleLocked(); }))
                return false;
        }

        // What the bus delivers may make the program send again.
        impl->bus.waitUntilDelivered();

        // Checked again because the delivery took place without the lock; if it led to new
        // messages, another round begins.
        const std::lock_guard<std::mutex> guard (impl->lock);
        if (impl->isIdleLocked())
            return true;
    }
}

bool SimulatedInstrument::waitFor (std::function<bool()> pred, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    for (;;)
    {
        // Tested before the deadline, so even a timeout of 0 checks once, and without the lock, so
        // pred may call this instrument's own functions.
        if (pred())
            return true;
        if (Clock::now() >= deadline)
            return false;

        // Short slices: pred may also look at the program, which does not
        // signal this instrument.
        std::unique_lock<std::mutex> held (impl->lock);
        // A change between pred() and this line goes unnoticed here, but costs no more than one
        // short slice.
        const auto seen = impl->changes;
        impl->changed.wait_for (held, std::chrono::milliseconds (2), [&] { return impl->changes != seen; });
    }
}

std::vector<std::vector<juce::uint8>> SimulatedInstrument::receivedMessages() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->received;
}

std::vector<ReceivedFile> SimulatedInstrument::receivedFiles() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->files;
}

std::vector<juce::String> SimulatedInstrument::receivedRequests() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->requests;
}

std::vector<std::vector<juce::uint8>> SimulatedInstrument::makerCommands() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->makerCommands;
}

std::vector<std::string> SimulatedInstrument::upgradeTraffic() const
{
    // Sorted by name, so the result does not depend on the order in which messages arrived.
    std::map<std::string, int> counts;

    for (const auto& message : receivedMessages())
    {
        const auto body = Dump::sysexBody (message);
        std::string kind = "other message";

        // Skips F0 and the three ID bytes and leaves out the F7: of the 7 bytes F0 00 5E 33 00 7F
        // F7 the two in the middle remain, "00 7f".
        if (Dump::isMakerCommand (message))
            kind = "maker command " + juce::String::toHexString (message.data() + 4, (int) message.size() - 5).toStdString();
        else if (body == std::nullopt)
            kind = "channel message";
        else if (const auto request = Dump::parseRequest (*body))
            kind = request->name == "INFO" ? "" : "request " + request->name.toStdString();
        else if (const auto header = Dump::parseHeader (*body))
            kind = "file header " + header->name.toStdString();
        else if (Dump::parsePacket (*body))
            kind = "data packet";
        else if (Dump::parseHandshake (*body))
            kind = "handshake";

        // The INFO request was given an empty kind above, which leaves it out.
        if (! kind.empty())
            ++counts[kind];
    }

    std::vector<std::string> traffic;

    for (const auto& [kind, count] : counts)
        traffic.push_back (kind + ": " + std::to_string (count));

    return traffic;
}

void SimulatedInstrument::clearRecords()
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    impl->received.clear();
    impl->requests.clear();
    impl->makerCommands.clear();
    impl->files.clear();
    // Must go with the emptied list, or the next packet would index a file that no longer exists.
    // Packets are now NAKed until a new header arrives.
    impl->currentFile = -1;
    impl->firstFileOfBootloaderSession = 0;
    impl->positionsSent = 0;
    impl->touch();
}

bool SimulatedInstrument::isStreaming() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->streaming;
}

int SimulatedInstrument::positionsSent() const
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    return impl->positionsSent;
}

void SimulatedInstrument::setStoredPitchLevels (juce::uint8 level2V, juce::uint8 level5V)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    // A levels reply already waiting out its delay keeps the old values, as its bytes are built
    // when the request is handled.
    impl->settings.storedLevel2V = level2V;
    impl->settings.storedLevel5V = level5V;
}

// Goes straight to the bus, without the delays and noise that reply() adds; while unplugged the
// message is dropped.
void SimulatedInstrument::sendRaw (const juce::MidiMessage& message)
{
    const std::lock_guard<std::mutex> guard (impl->lock);
    if (impl->pluggedIn)
        impl->bus.send (impl->inputId, message);
}
