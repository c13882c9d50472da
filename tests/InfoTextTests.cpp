/*
 * Checks how a block of header bytes is collected, split into entries of one key character and a
 * value, and looked up again. The order of calls is append, then parse, then the getters: append
 * only gathers text, and entries exist only after parse. Text and entries are separate state,
 * which is why the tests look at both after repeated parsing, reset and moveFrom.
 */
#include "midi/InfoText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using ::testing::ElementsAreArray;

namespace
{
using Entries = std::vector<std::pair<char, std::string>>;

// Passes the length explicitly, so zero bytes inside the text get through. The length is cast to
// 16 bits, so texts must stay below 65536 bytes.
void appendText (Midi::InfoText& info, const std::string& text)
{
    info.append (reinterpret_cast<const juce::uint8*> (text.data()), (juce::uint16) text.size());
}

Entries entriesOf (const Midi::InfoText& info)
{
    Entries result;
    for (const auto* entry : info.entries)
        result.emplace_back (entry->key, entry->value.toStdString());
    return result;
}

// Returns copies, since the entries belong to the local info and go away with it.
Entries parsed (const std::string& text)
{
    Midi::InfoText info;
    appendText (info, text);
    info.parse();
    return entriesOf (info);
}

/** A text of `count` lines "a0", "a1", ... with the last one keyed `lastKey`. */
std::string linesEndingWith (int count, char lastKey)
{
    std::string text;
    // The digit is taken modulo 10 to keep these lines at 3 bytes. 130 lines then need 129 * 3 + 7
    // = 394 bytes; with full numbers they would outgrow the 512 bytes that append keeps.
    for (int i = 0; i < count - 1; ++i)
        text += "a" + std::to_string (i % 10) + "\n";
    return text + lastKey + "last\n\n";
}

const std::string osprinHeader = "=osprin\n/1\nm2.05 (19 Sep 2025)\n~0F3A92C4/1F9D8\n\n";
} // namespace

TEST (InfoText, SplitsTheTextIntoKeyAndValueLinesUpToTheFirstEmptyLine)
{
    struct Case
    {
        const char* what;
        std::string text;
        Entries expected;
    };

    // A line ends at any byte below 20 hex or from 80 hex up, and an empty line ends the parse. So
    // CR LF, or the two bytes of an accented letter, end a line and then form an empty one. Texts
    // with a zero byte need their length given, and "\x7F" is split from "b" because b would be
    // read as another hex digit.
    const Case cases[] = {
        { "image header", osprinHeader,
          { { '=', "osprin" }, { '/', "1" }, { 'm', "2.05 (19 Sep 2025)" }, { '~', "0F3A92C4/1F9D8" } } },
        { "CR LF makes an empty line", "=osprin\r\n/1\r\n\r\n", { { '=', "osprin" } } },
        { "no final empty line", "=varkolin\n/2\nb1.11 (2022-10-02)", { { '=', "varkolin" }, { '/', "2" }, { 'b', "1.11 (2022-10-02)" } } },
        { "final line feed alone", "=osprin\n/1\n", { { '=', "osprin" }, { '/', "1" } } },
        { "UTF-8 letter ends the parse", "=caf\xC3\xA9\n/1\n", { { '=', "caf" } } },
        { "byte 80 ends a line", std::string ("=a\x80/1\n", 6), { { '=', "a" }, { '/', "1" } } },
        { "zero byte inside ends a line", std::string ("=a\0/1\n", 6), { { '=', "a" }, { '/', "1" } } },
        { "key alone has an empty value", "=osprin\n#\n/1\n\n", { { '=', "osprin" }, { '#', "" }, { '/', "1" } } },
        { "7F belongs to a line", "=a\x7F" "b\n", { { '=', "a\x7F" "b" } } },
        { "blank key and blanks kept", "  x \n", { { ' ', " x " } } },
        { "first line empty", "\n=osprin\n/1\n", {} },
        { "empty text", "", {} },
    };

    for (const auto& c : cases)
        EXPECT_THAT (parsed (c.text), ElementsAreArray (c.expected)) << c.what;
}

TEST (InfoText, ParsingAgainAppendsToTheEntriesAlreadyHeld)
{
    Midi::InfoText info;
    appendText (info, "=osprin\n/1\n");
    info.parse();
    // parse starts again at the beginning of the text and does not clear the entries, so a caller
    // who wants a fresh result has to reset first.
    info.parse();

    EXPECT_THAT (entriesOf (info), ElementsAreArray (Entries { { '=', "osprin" }, { '/', "1" }, { '=', "osprin" }, { '/', "1" } }));
}

TEST (InfoText, FindsTheFirstValueOfAKeyAmongTheFirst128Entries)
{
    Midi::InfoText header;
    // The second m line stands after the empty line and is never parsed; two entries with the same
    // key are tried further down.
    appendText (header, osprinHeader + "mlater\n");
    header.parse();

    EXPECT_EQ (header.getValue ('m'), "2.05 (19 Sep 2025)");
    EXPECT_EQ (header.getValue ('#'), "");
    EXPECT_EQ (header.getFirstValue(), "osprin");

    Midi::InfoText duplicates;
    appendText (duplicates, "=osprin\nb1.00\nb2.00\n\n");
    duplicates.parse();
    EXPECT_EQ (duplicates.getValue ('b'), "1.00");

    // The 128th entry is the last one a lookup reaches. With 129 lines the entry is still held, as
    // the size check shows, but getValue returns an empty string for it.
    for (const auto& [lines, found] : { std::pair<int, bool> { 128, true }, { 129, false }, { 130, false } })
    {
        Midi::InfoText many;
        appendText (many, linesEndingWith (lines, 'z'));
        many.parse();

        ASSERT_EQ (many.entries.size(), lines);
        EXPECT_EQ (many.getValue ('z'), found ? "last" : "") << lines << " lines";
    }

    const Midi::InfoText empty;
    EXPECT_EQ (empty.getFirstValue(), "");
    EXPECT_EQ (empty.getValue ('='), "");
}

TEST (InfoText, AppendKeeps512BytesFollowedByAZeroByte)
{
    Midi::InfoText info;
    appendText (info, std::string (500, 'a'));
    // Only 12 of these 100 bytes fit; the other 88 are dropped without an error. The closing zero
    // sits at index 512, so the buffer needs 513 bytes.
    appendText (info, std::string (100, 'b'));

    EXPECT_EQ (info.length, 512);
    EXPECT_EQ (std::string (info.text, 512), std::string (500, 'a') + std::string (12, 'b'));
    EXPECT_EQ (info.text[512], 0);

    appendText (info, "more");
    EXPECT_EQ (info.length, 512);
    EXPECT_EQ (info.text[511], 'b');

    // The zero byte after a full text ends its only line.
    info.parse();
    ASSERT_EQ (info.entries.size(), 1);
    EXPECT_EQ (info.entries[0]->value.length(), 511);
}

TEST (InfoText, AppendOfNothingChangesNothingAndResetEmptiesEverything)
{
    Midi::InfoText info;
    appendText (info, "=osprin\n");
    // A length of 0 and a null pointer are both ignored, even when the null comes with a length of
    // 5. The text keeps its 8 bytes.
    info.append (reinterpret_cast<const juce::uint8*> ("xyz"), 0);
    info.append (nullptr, 5);

    EXPECT_EQ (info.length, 8);
    EXPECT_STREQ (info.text, "=osprin\n");

    info.parse();
    info.reset();
    EXPECT_EQ (info.length, 0);
    EXPECT_EQ (info.text[0], 0);
    EXPECT_TRUE (info.entries.isEmpty());

    appendText (info, "/2\n");
    EXPECT_STREQ (info.text, "/2\n");
}

TEST (InfoText, MovingHandsTheEntriesOverAndCopiesTheText)
{
    Midi::InfoText source;
    appendText (source, "=varkolin\n#1234\n\n");
    source.parse();
    // Remembered before the move, because source holds no entries afterwards.
    const auto* firstEntry = source.entries[0];

    Midi::InfoText target;
    appendText (target, "=osprin\n/1\n");
    target.parse();

    // The entries target held before are replaced, not added to. Source loses its entries but
    // keeps its text.
    target.moveFrom (source);

    EXPECT_THAT (entriesOf (target), ElementsAreArray (Entries { { '=', "varkolin" }, { '#', "1234" } }));
    EXPECT_EQ (target.entries[0], firstEntry) << "the same entry objects, not copies";
    EXPECT_TRUE (source.entries.isEmpty());

    EXPECT_EQ (target.length, source.length);
    EXPECT_STREQ (target.text, "=varkolin\n#1234\n\n");
    EXPECT_STREQ (source.text, "=varkolin\n#1234\n\n");

    // Moving onto itself must not clear the entries before taking them over, so both have to
    // survive.
    target.moveFrom (target);
    EXPECT_EQ (target.entries.size(), 2);
}
