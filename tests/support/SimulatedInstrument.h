#pragma once

#include "support/VirtualMidiPorts.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

/** One file the instrument received by MIDI File Dump. */
struct ReceivedFile
{
    juce::String type;          // "TEXT", "BIN "
    juce::String name;          // "INFO", "IMAGE", "PLAIN"
    int declaredLength = 0;     // from the file header
    std::vector<juce::uint8> bytes;
    bool complete = false;      // exactly as many bytes as declared arrived
    int rejectedPackets = 0;    // malformed, out of sequence or with a bad checksum: NAKed, bytes dropped
};

/** What the simulated instrument is: its model, ports, identity and
    versions. */
struct InstrumentSettings
{
    juce::String deviceId = "osprin";          // "=" line
    juce::String portName = "Orvel Osprin";    // firmware port name (input and output)
    juce::String bootloaderPortName = "Orvel Bootloader";
    juce::String serial = "OSP00042";          // "#" line; empty: no serial line
    bool bootloaderNamesSerial = true;         // false: an empty "#" line while in its bootloader
    juce::String hardware = "1";               // "/" line
    std::map<char, juce::String> versions {    // 'b', 'm', 'k', 's', 'w'
        { 'b', "0.14 (01 Jan 2025)" }, { 'm', "2.01 (01 Jan 2025)" } };
    bool startInBootloader = false;
    int rebootDelayMs = 20;                    // ports gone after BOOT / RUN, then back

    // After "RUN" following a bootloader updater ("m9.99 (blug)" in its
    // header), 'b' takes this version and the instrument comes back in its
    // bootloader (its main firmware was overwritten by the updater) unless
    // updaterReturnsToBootloader is false; 'm' is left as it was.
    juce::String updatedBootloaderVersion = "0.15 (19 Mar 2025)";
    bool updaterReturnsToBootloader = true;

    juce::uint8 storedLevel2V = 60, storedLevel5V = 100;  // the stored-levels reply
    int positionIntervalMs = 2;                // between two joystick positions
};

/** Fault switches. Set them before or during a session; every one is read
    when the instrument handles the message it concerns. */
struct InstrumentFaults
{
    // INFO reply
    bool noInfoReply = false;
    int infoReplyDelayMs = 0;
    int extraInfoLines = 0;            // padding lines, so the text spans several packets
    bool infoPacketsOutOfSequence = false;  // numbered from 01, so none follows the header
    bool infoBadChecksum = false;
    bool crlfLineEnds = false;
    bool noiseAroundReplies = false;   // notes, a controller and a maker command before, between and after reply messages

    // Bootloader
    bool silentAfterHeaderPacket = false;
    bool silentAfterReady = false;
    bool readyAnsweredByAck = false;   // a wrong answer to READY
    int silentAtPacket = -1;           // image ("BIN ") packet index (0-based) left unanswered
    bool nakAllPackets = false;
    int endOfFileAtPacket = -1;        // answer this image packet with EOF
    int waitAtPacket = -1;             // answer with WAIT (7C)
    int cancelAtPacket = -1;           // answer with CANCEL (7D)
    int vanishAtPacket = -1;           // unplug instead of answering this packet
    bool vanishWhileRebooting = false; // after BOOT/RUN the ports never come back
    int comeBackDelayMs = -1;          // >= 0: overrides rebootDelayMs
    int replyDelayMs = 0;              // every reply (INFO too, on top of its own delay) comes this late
    bool corruptReplies = false;       // handshakes sent with a wrong device byte
};

/** The synthesiser's side of the MIDI link, on a VirtualMidiPorts bus.

    Running its firmware it answers the INFO request, reboots on "BOOT" and
    streams joystick positions while streaming is on; in its bootloader it
    takes the header and image files, answers "READY" with end-of-file and
    ACKs every data packet, and on "RUN" comes back under its firmware port
    name reporting the versions it received. It never answers inside the send
    call: messages are queued and handled on the instrument's own thread.

    Details a test may rely on: requests must be addressed to device 01 (or
    7F); "BOOT" in the bootloader and "RUN" in the firmware are ignored; the
    bootloader NAKs a malformed or out-of-sequence packet and keeps none of
    its bytes; "RUN" installs the version line (the third) of every header
    file that a complete image followed; maker commands are taken only
    while the firmware runs; every streaming-on starts the joystick pattern
    from its circle: three turns of 48 positions at radius 0.9, then resting
    in the middle within a few raw units.

    Its File Dump decoding is its own (support/InstrumentFileDump.h),
    independent of the program's.

    Threads: every public function may be called from any thread. The
    instrument's thread handles the queued messages, delayed replies, the
    return after a reboot and the joystick stream; it never holds the
    instrument's lock while a port is removed, so the program may send at any
    moment, unplugging included. The bus must outlive the instrument.
*/
class SimulatedInstrument
{
public:
    /** Starts unplugged: plugIn() makes its ports appear. */
    SimulatedInstrument (VirtualMidiPorts& bus, InstrumentSettings settings = {});
    ~SimulatedInstrument();

    /** Its ports appear (fresh identifiers) in the mode it is in. */
    void plugIn();
    /** Its ports vanish once the bus has delivered what it already sent; a
        pending return from a reboot, delayed replies and the joystick stream
        are cancelled, messages not yet handled are lost. Not from inside the
        program's send. */
    void unplug();
    bool isPluggedIn() const;
    bool isInBootloader() const;     // the mode it runs, or is restarting into

    /** The instrument's current INFO text as it would send it. */
    juce::String infoText() const;

    InstrumentFaults& faults();      // change only while the instrument is idle
    InstrumentSettings settings() const;

    /** Change faults or settings safely at any time; they apply from the
        next message handled (port names from the next plug-in). */
    void updateFaults (std::function<void (InstrumentFaults&)> change);
    void updateSettings (std::function<void (InstrumentSettings&)> change);

    /** Blocks until the instrument has handled every message it was sent,
        sent every delayed reply, come back from a reboot that will end, and
        the bus has delivered every reply; false after timeoutMs. The joystick
        stream does not count as work. */
    bool waitIdle (int timeoutMs = 5000);

    /** Blocks until pred() holds (checked as the instrument changes, and at
        least every few milliseconds); false after timeoutMs. pred runs on
        the calling thread without the instrument's lock. */
    bool waitFor (std::function<bool()> pred, int timeoutMs = 5000);

    // What it received
    std::vector<std::vector<juce::uint8>> receivedMessages() const;  // every message, raw bytes
    std::vector<ReceivedFile> receivedFiles() const;
    std::vector<juce::String> receivedRequests() const;              // names of dump requests: "INFO", "BOOT", ...
    std::vector<std::vector<juce::uint8>> makerCommands() const;     // F0 00 5E 33 ... F7 messages
    void clearRecords();             // between files: a file under way is forgotten

    /** Every kind of message it received but the request for its INFO text,
        with how many came, such as "request BOOT: 1", "data packet: 94" or
        "maker command 00 7f: 1" (the bytes after the manufacturer ID): empty
        for an instrument that was only identified. */
    std::vector<std::string> upgradeTraffic() const;

    // Joystick and pitch
    bool isStreaming() const;
    int positionsSent() const;       // since construction or clearRecords
    void setStoredPitchLevels (juce::uint8 level2V, juce::uint8 level5V);

    /** Sends any message from the instrument's input port, as if the
        instrument had sent it. */
    void sendRaw (const juce::MidiMessage& message);

    struct Impl;

private:
    std::unique_ptr<Impl> impl;
};
