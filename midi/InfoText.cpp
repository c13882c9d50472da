/*
 * Collects a text piece by piece and splits it into entries keyed by each line's first byte.
 * Lookups read only the entries, so appended bytes stay unseen until parse runs. parse starts at
 * byte 0 each time, so running it twice without reset duplicates the entries.
 */
#include "midi/InfoText.h"

#include <cstring>

namespace Midi
{
namespace
{
    bool isLineByte (char c)
    {
        const auto byte = (juce::uint8) c;
        return byte >= 0x20 && byte <= 0x7F;
    }
} // namespace

InfoText::InfoText() = default;

InfoText::~InfoText() = default;

void InfoText::reset()
{
    entries.clear();
    length = 0;
    text[0] = 0;
}

void InfoText::append (const juce::uint8* bytes, juce::uint16 count)
{
    if (bytes == nullptr || count == 0)
        return;

    // With 500 bytes held, a 112-byte packet adds only its first 12.
    const int stored = juce::jmin ((int) count, maxLength - (int) length);

    if (stored <= 0)
        return;

    std::memcpy (text + length, bytes, (size_t) stored);
    length = (juce::uint16) (length + stored);
    text[length] = 0;
}

void InfoText::parse()
{
    // The zero byte after the text ends the last line; the bound on `length`
    // keeps the parse inside the buffer even if someone wrote it directly.
    const int end = juce::jmin ((int) length, maxLength);
    int offset = 0;

    for (;;)
    {
        const int lineStart = offset;

        while (offset < end && isLineByte (text[offset]))
            ++offset;

        const int lineLength = offset - lineStart;

        // A single byte ends a line, so a second terminator right after it, as in CR LF, stops the
        // parse.
        if (lineLength == 0)
            return;

        auto* entry = entries.add (new InfoEntry());
        entry->key = text[lineStart];
        // "#123" gives key '#' and value "123"; a one-byte line gives an empty value.
        entry->value = juce::String (text + lineStart + 1, (size_t) (lineLength - 1));

        // Skip the byte that ended the line.
        if (++offset > end)
            return;
    }
}

juce::String InfoText::getValue (char key) const
{
    const int searched = juce::jmin (entries.size(), maxSearchedEntries);

    for (int i = 0; i < searched; ++i)
        if (entries.getUnchecked (i)->key == key)
            return entries.getUnchecked (i)->value;

    return {};
}

juce::String InfoText::getFirstValue() const
{
    return entries.isEmpty() ? juce::String() : entries.getFirst()->value;
}

void InfoText::moveFrom (InfoText& source)
{
    if (&source == this)
        return;

    // The swap hands this object's old entries to the source, where clear deletes them.
    entries.swapWith (source.entries);
    source.entries.clear();

    std::memcpy (text, source.text, sizeof (text));
    length = source.length;
}

} // namespace Midi
