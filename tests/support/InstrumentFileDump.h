#pragma once

#include <JuceHeader.h>

#include <optional>
#include <vector>

/** The simulated instrument's own MIDI File Dump codec.

    Written apart from the program's (midi/FileDump.h) on purpose: a fault in
    one cannot hide in both. The tests use it to read what the instrument sent.
    Messages are whole system-exclusive messages, F0 to F7; bodies are the
    bytes between the F0 and the F7. Plain functions, any thread.
*/
namespace InstrumentDump
{
using Bytes = std::vector<juce::uint8>;

// Handshake codes
constexpr juce::uint8 ackCode = 0x7F, nakCode = 0x7E, endOfFileCode = 0x7B, waitCode = 0x7C, cancelCode = 0x7D;

// File Dump sub-IDs
constexpr juce::uint8 headerId = 0x01, packetId = 0x02, requestId = 0x03;

/** At most this many file bytes go into one data packet. */
constexpr int maxPacketBytes = 112;

Bytes bytesOf (const juce::MidiMessage& message);
juce::MidiMessage toMessage (const Bytes& message);

/** The body of a system-exclusive message; nullopt for anything else. */
std::optional<Bytes> sysexBody (const Bytes& message);

Bytes fileHeader (juce::uint8 device, juce::uint8 sender, const juce::String& type, int length, const juce::String& name);
Bytes dataPacket (juce::uint8 device, int number, const juce::uint8* bytes, int count);
Bytes handshake (juce::uint8 device, juce::uint8 code, int number);

struct Request
{
    juce::uint8 device = 0, requester = 0;
    juce::String type, name;
};

struct Header
{
    juce::uint8 device = 0, sender = 0;
    juce::String type, name;
    int length = 0;
};

struct Packet
{
    juce::uint8 device = 0;
    int number = 0;
    Bytes data;
};

struct Handshake
{
    juce::uint8 device = 0, code = 0;
    int number = 0;
};

/** Each takes a body and gives nullopt unless it is exactly that message,
    well formed: a packet's count must match its length, its checksum must
    hold and a short last group carries no stray top bits. */
std::optional<Request> parseRequest (const Bytes& body);
std::optional<Header> parseHeader (const Bytes& body);
std::optional<Packet> parsePacket (const Bytes& body);
std::optional<Handshake> parseHandshake (const Bytes& body);

/** True for F0 00 5E 33 ... F7. */
bool isMakerCommand (const Bytes& message);
} // namespace InstrumentDump
