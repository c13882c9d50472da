#pragma once

#include <JuceHeader.h>

namespace Midi
{
/** One line of an INFO text: its first byte and the rest of it. */
struct InfoEntry
{
    char key = 0;
    juce::String value;
};

/** A short text of key and value lines, as an instrument reports itself in
    its INFO file and as every carried firmware header is written. It holds at
    most 512 bytes, always followed by a zero byte, and the entries parsed
    from it.

    An InfoText has no lock of its own: its holder guards it.
*/
class InfoText
{
public:
    static constexpr int maxLength = 512;

    /** Entries from this one on are never found by getValue. */
    static constexpr int maxSearchedEntries = 128;

    InfoText();
    ~InfoText();

    /** Deletes the entries and empties the text. */
    void reset();

    /** Adds bytes to the end of the text; whatever does not fit in 512 bytes
        is dropped. */
    void append (const juce::uint8* bytes, juce::uint16 count);

    /** Splits the text into lines of bytes 20 to 7F and appends one entry per
        line, up to the first empty line. Entries already held are kept. */
    void parse();

    /** The value of the first entry with this key among the first 128, or an
        empty string. */
    juce::String getValue (char key) const;

    /** The value of the first entry (the device ID of an INFO text), or an
        empty string when there is none. */
    juce::String getFirstValue() const;

    /** Takes over the source's entries, leaving it with none, and copies its
        text and length. */
    void moveFrom (InfoText& source);

    juce::OwnedArray<InfoEntry> entries;
    juce::uint16 length = 0;
    char text[maxLength + 1] = {};

private:
    JUCE_DECLARE_NON_COPYABLE (InfoText)
};

} // namespace Midi
