/*
 * Checks when an upgrade image is accepted or refused for an instrument, by comparing the
 * instrument's INFO text with the image's header text. A table of text pairs runs through one
 * parameterised test, which looks at the verdict and both output strings. The last tests put a
 * header directly in front of an inaccessible page, so that reading too far ends the process.
 */
#include "firmware/Images.h"
#include "midi/UpgradeManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
using Midi::UpgradeManager;

const char* const notCompatible = "This upgrader is not compatible with your firmware.";
const char* const untouched = "untouched";

// Appends the text without its terminating zero and parses it only if it begins with '='. The
// empty text of one table row is therefore not parsed, and that row is compared by the fields of a
// fresh InfoText.
void fillInfo (Midi::InfoText& info, const char* text)
{
    info.append (reinterpret_cast<const juce::uint8*> (text), (juce::uint16) std::strlen (text));
    if (info.text[0] == '=')
        info.parse();
}

const char* osprinMainHeader()
{
    // Static, so that the image is built on first use and the returned pointer stays usable after
    // the return.
    static const OsprinMain image;
    return image.getHeader();
}

const char* varkolianMainHeader()
{
    static const VarkolianMain image;
    return image.getHeader();
}

struct CompatibilityCase
{
    const char* what;
    const char* instrument; // the instrument's INFO text
    // A function, so that the table can be initialised without building an image; captureless
    // lambdas convert to it.
    const char* (*header)();
    const char* details;    // nullptr: compatible
};

// Each character after '/' is one version: an instrument with "3" is refused by "12", quoted as
// "1,2", while "23" is found inside "123". In a refusal the expected ID is the instrument's and
// the actual one the image's.
const CompatibilityCase compatibilityCases[] = {
    { "matching Osprin", "=osprin\n/1\n#1234\nm2.01 (1 Jan 2025)\n\n", osprinMainHeader, nullptr },
    { "matching Varkolian", "=varkolin\n/2\n#77\n\n", varkolianMainHeader, nullptr },
    { "Osprin of another hardware version", "=osprin\n/2\n\n", osprinMainHeader,
      "(Hardware version 2; upgrade supports 1)" },
    { "Varkolian of another hardware version", "=varkolin\n/1\n\n", varkolianMainHeader,
      "(Hardware version 1; upgrade supports 2)" },
    { "other device, hardware version not looked at", "=varkolin\n/9\n\n", osprinMainHeader,
      "(Expected ID 'varkolin'; actual 'osprin')" },
    { "device ID differing only in case", "=Osprin\n/1\n\n", osprinMainHeader,
      "(Expected ID 'Osprin'; actual 'osprin')" },
    { "instrument without a hardware line", "=osprin\n#1234\n\n", osprinMainHeader, nullptr },
    { "instrument without a device ID", "", osprinMainHeader, "(Expected ID ''; actual 'osprin')" },
    { "version missing from a list of two", "=osprin\n/3\n\n", [] { return "=osprin\n/12\nm1.00\n\n"; },
      "(Hardware version 3; upgrade supports 1,2)" },
    { "version within a list of two", "=osprin\n/2\n\n", [] { return "=osprin\n/12\nm1.00\n\n"; }, nullptr },
    { "run of versions within the list", "=osprin\n/23\n\n", [] { return "=osprin\n/123\n\n"; }, nullptr },
    { "header not beginning with '='", "=osprin\n/1\n\n", [] { return "/1\n=osprin\n\n"; },
      "(Expected ID 'osprin'; actual '')" },
    { "empty header", "=osprin\n/1\n\n", [] { return ""; }, "(Expected ID 'osprin'; actual '')" },
    { "no header at all", "=osprin\n/1\n\n", [] { return (const char*) nullptr; },
      "(Expected ID 'osprin'; actual '')" },
};

class CompatibilityTest : public ::testing::TestWithParam<CompatibilityCase>
{
};

TEST_P (CompatibilityTest, RefusesWithTheInstrumentsAndTheImagesValuesOrLeavesTheTextsAlone)
{
    const auto& c = GetParam();
    Midi::InfoText instrument;
    fillInfo (instrument, c.instrument);
    // Both start with a marker, so that a compatible result which wrote to either would show.
    juce::String message (untouched), details (untouched);

    const bool compatible = UpgradeManager::checkCompatibility (instrument, c.header(), message, details);

    EXPECT_EQ (compatible, c.details == nullptr);
    EXPECT_EQ (message, c.details == nullptr ? untouched : notCompatible);
    EXPECT_EQ (details, c.details == nullptr ? untouched : c.details);
}

INSTANTIATE_TEST_SUITE_P (Instruments, CompatibilityTest, ::testing::ValuesIn (compatibilityCases),
                          [] (const auto& info)
                          {
                              // Googletest needs unique names without spaces or punctuation, so
                              // two descriptions must differ in their letters; a different digit
                              // is not enough.
                              return juce::String (info.param.what).retainCharacters (
                                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").toStdString();
                          });

TEST (Compatibility, VersionListJoinsEachCharacterWithCommas)
{
    // The last pair holds a character of two UTF-8 bytes, which must stay whole: two entries, not
    // three.
    const struct
    {
        juce::String versions, list;
    } cases[] = {
        { "12", "1,2" },
        { "123", "1,2,3" },
        { "1", "1" },
        { "", "" },
        { juce::String (juce::CharPointer_UTF8 ("1\xc3\xa9")), juce::String (juce::CharPointer_UTF8 ("1,\xc3\xa9")) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (UpgradeManager::formatVersionList (c.versions), c.list) << c.versions;
}

/** Memory whose last usable byte lies right before an inaccessible page, so
    that reading one byte too far faults in every build, sanitized or not. */
class GuardedMemory
{
public:
    GuardedMemory()
    {
        auto* mapping = mmap (nullptr, 2 * pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED)
        {
            pages = static_cast<char*> (mapping);
            mprotect (pages + pageSize, pageSize, PROT_NONE);
        }
    }

    ~GuardedMemory()
    {
        if (pages != nullptr)
            munmap (pages, 2 * pageSize);
    }

    bool isValid() const { return pages != nullptr; }

    /** Places `size` bytes so that the last of them is the last readable byte. */
    char* placeAtEnd (const void* bytes, size_t size)
    {
        // With a page of 4096 bytes, 512 bytes start at offset 3584. `size` must not exceed one
        // page, and the mapping must be valid.
        auto* start = pages + pageSize - size;
        std::memcpy (start, bytes, size);
        return start;
    }

private:
    const size_t pageSize = (size_t) sysconf (_SC_PAGESIZE);
    char* pages = nullptr;
};

TEST (Compatibility, ReadsTheHeaderNoFurtherThanItsTerminatingZero)
{
    GuardedMemory memory;
    ASSERT_TRUE (memory.isValid());
    // The added one takes the terminating zero along as the last readable byte.
    const auto* header = memory.placeAtEnd (osprinMainHeader(), std::strlen (osprinMainHeader()) + 1);

    Midi::InfoText instrument;
    fillInfo (instrument, "=osprin\n/1\n\n");
    juce::String message, details;
    EXPECT_TRUE (UpgradeManager::checkCompatibility (instrument, header, message, details));

    Midi::InfoText other;
    fillInfo (other, "=osprin\n/2\n\n");
    EXPECT_FALSE (UpgradeManager::checkCompatibility (other, header, message, details));
    EXPECT_EQ (details, "(Hardware version 2; upgrade supports 1)");
}

TEST (Compatibility, ReadsNoMoreThan512BytesOfAHeaderWithoutATerminatingZero)
{
    char unterminated[512];
    std::memset (unterminated, 'x', sizeof (unterminated));
    // Copies eleven characters without the literal's own zero, so that none of the 512 bytes is
    // zero and only a length limit can stop the read.
    std::memcpy (unterminated, "=osprin\n/2\n", 11);

    GuardedMemory memory;
    ASSERT_TRUE (memory.isValid());
    const auto* header = memory.placeAtEnd (unterminated, sizeof (unterminated));

    Midi::InfoText instrument;
    fillInfo (instrument, "=osprin\n/1\n\n");
    juce::String message, details;
    // A refusal quoting version 2 shows that the start of the unterminated header was still
    // parsed.
    EXPECT_FALSE (UpgradeManager::checkCompatibility (instrument, header, message, details));
    EXPECT_EQ (details, "(Hardware version 1; upgrade supports 2)");
}

} // namespace
