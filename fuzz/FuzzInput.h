#pragma once

#include <JuceHeader.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <vector>

/** A fuzzer's input read as a script: single bytes that choose what happens
    next, and chunks, each a length byte followed by up to that many bytes.
    Past the end it gives zeros and empty chunks, so every input is a complete
    script. fuzz/make-corpus.py writes the seeds in the same framing. */
class FuzzInput
{
public:
    FuzzInput (const uint8_t* data, size_t size) : next (data), end (data + size) {}

    bool isEmpty() const { return next == end; }

    juce::uint8 byte() { return isEmpty() ? 0 : *next++; }

    /** The bytes get a heap block of exactly their size, so that reading one
        beyond them is caught by AddressSanitizer. */
    std::vector<juce::uint8> chunk()
    {
        const auto wanted = (size_t) byte();
        const auto taken = std::min (wanted, (size_t) (end - next));
        std::vector<juce::uint8> bytes (next, next + taken);
        next += taken;
        return bytes;
    }

private:
    const uint8_t* next;
    const uint8_t* end;
};

/** A message as a MIDI input hands one over: any bytes at all, as a bad cable
    or a stray port may deliver them; an empty chunk gives an empty
    system-exclusive message. */
inline juce::MidiMessage toMidiMessage (const std::vector<juce::uint8>& bytes)
{
    if (bytes.empty())
    {
        const juce::uint8 none = 0;
        return juce::MidiMessage::createSysExMessage (&none, 0);
    }

    return juce::MidiMessage (bytes.data(), (int) bytes.size());
}

/** Whether an outgoing message is one an instrument can take: a complete
    system-exclusive message whose data bytes all lie below 80. */
inline bool isWellFormedSysEx (const juce::MidiMessage& message)
{
    const auto* bytes = message.getRawData();
    const int size = message.getRawDataSize();

    if (size < 2 || bytes[0] != 0xF0 || bytes[size - 1] != 0xF7)
        return false;

    return std::all_of (bytes + 1, bytes + size - 1, [] (juce::uint8 b) { return b < 0x80; });
}

/** An invariant of the code under test; a broken one is a finding, reported
    and turned into a crash so that libFuzzer keeps the input. */
#define FUZZ_CHECK(condition)                                                         \
    do                                                                                \
    {                                                                                 \
        if (! (condition))                                                            \
        {                                                                             \
            std::fprintf (stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                             \
        }                                                                             \
    } while (false)

/** JUCE's message manager, started once on the thread that runs the inputs,
    which becomes the message thread. Leaked on purpose: it lives as long as
    the process. */
inline void startJuce()
{
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (juce);
}
