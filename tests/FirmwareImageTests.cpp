/*
 * Compares each firmware image built into the program with a table of expected values and with the
 * .bin and .checksum files it was embedded from. Every test runs once per table row and creates
 * its own image through the row's factory function. The text header is checked three ways: as a
 * whole string, digit by digit in its checksum line, and by feeding it to the InfoText parser.
 */
#include "firmware/Images.h"
#include "midi/InfoText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// The field order is fixed by IMAGE_TYPE, which fills the first three fields, and by the rows that
// follow it.
struct ImageCase
{
    const char* name;
    std::unique_ptr<Firmware> (*make)();
    // The size of the concrete class. The tests hold only a Firmware pointer, from which it could
    // not be found.
    size_t objectSize;
    char kind;
    const char* version;
    const char* deviceId;
    const char* hardware;
    const char* declaredKindAndVersion; // the header's third line
    int length;
    int headerLength;
};

// Gives every image class a factory of the same signature, so that one function pointer type fits
// all rows.
template <typename Image>
std::unique_ptr<Firmware> makeImage()
{
    return std::make_unique<Image>();
}

// The class name serves as type, as base name of the supplied files and as test name. Renaming an
// image class therefore means renaming its .bin and .checksum files too.
#define IMAGE_TYPE(Type) #Type, &makeImage<Type>, sizeof (Type)

// The bootloader updaters are kind "b" but declare "m9.99 (blug)" in their headers.
const ImageCase imageCases[] = {
    // clang-format off
    { IMAGE_TYPE (OsprinBlug),       'b', "0.15 (19 Mar 2025)", "osprin",   "1", "m9.99 (blug)",        23064,  40 },
    { IMAGE_TYPE (OsprinKeyScanner), 'k', "1.05 (29 Aug 2025)", "osprin",   "1", "k1.05 (29 Aug 2025)", 5584,   47 },
    { IMAGE_TYPE (OsprinSurface),    's', "1.04 (29 Aug 2025)", "osprin",   "1", "s1.04 (29 Aug 2025)", 4800,   47 },
    { IMAGE_TYPE (OsprinMain),       'm', "2.05 (19 Sep 2025)", "osprin",   "1", "m2.05 (19 Sep 2025)", 129496, 48 },
    { IMAGE_TYPE (OsprinWavetables), 'w', "1.02 (29 Aug 2025)", "osprin",   "1", "w1.02 (29 Aug 2025)", 131072, 48 },
    { IMAGE_TYPE (VarkolianBlug),    'b', "1.02 (2022-10-02)",  "varkolin", "2", "m9.99 (blug)",        8968,   42 },
    { IMAGE_TYPE (VarkolianMain),    'm', "1.11 (2022-10-02)",  "varkolin", "2", "m1.11 (2022-10-02)",  17808,  48 },
    // clang-format on
};

#undef IMAGE_TYPE

/** A file of the folder the build embedded the images from. */
juce::File suppliedFile (const char* imageName, const char* extension)
{
    return juce::File (ORVEL_FIRMWARE_DIR).getChildFile (juce::String (imageName) + extension);
}

std::string suppliedChecksum (const char* imageName)
{
    // The trailing line break of the file has to go, because the text is placed in the middle of a
    // header line.
    return suppliedFile (imageName, ".checksum").loadFileAsString().trimEnd().toStdString();
}

class FirmwareImageTest : public ::testing::TestWithParam<ImageCase>
{
protected:
    void SetUp() override { image = GetParam().make(); }

    /** The header's fourth line without its "~", or empty when there is none. */
    std::string checksumLine() const
    {
        const std::string header = image->getHeader();
        // Searching for the line break together with "~" finds the mark only at the start of a
        // line. In the OsprinMain header the break is at 30, so the text begins at 32.
        const auto start = header.find ("\n~");
        if (start == std::string::npos)
            return {};
        const auto end = header.find ('\n', start + 2);
        return header.substr (start + 2, end - (start + 2));
    }

    std::unique_ptr<Firmware> image;
};

// The version text carries no kind letter, as the kind is given separately. The header length
// leaves out the terminating zero, which is why it has to equal strlen.
TEST_P (FirmwareImageTest, GivesItsKindVersionLengthsAndTheEncipheredFlag)
{
    const auto& expected = GetParam();

    EXPECT_EQ (image->getKind(), expected.kind);
    EXPECT_STREQ (image->getVersion(), expected.version);
    EXPECT_EQ (image->getLength(), expected.length);
    EXPECT_EQ (image->getHeaderLength(), expected.headerLength);
    EXPECT_EQ (image->getHeaderLength(), std::strlen (image->getHeader()));
    EXPECT_TRUE (image->isEnciphered());
}

// For OsprinMain the length 129496 is written as 1F9D8. The lines with their breaks take 8, 3, 20
// and 16 characters, and the empty line adds one, which gives the 48 in the table.
TEST_P (FirmwareImageTest, HeaderIsDeviceHardwareDeclaredVersionChecksumAndLengthThenAnEmptyLine)
{
    const auto& expected = GetParam();
    const auto hexLength = juce::String::toHexString (expected.length).toUpperCase().toStdString();

    EXPECT_EQ (std::string (image->getHeader()),
               std::string ("=") + expected.deviceId + "\n/" + expected.hardware + "\n" + expected.declaredKindAndVersion
                   + "\n~" + suppliedChecksum (expected.name) + "/" + hexLength + "\n\n");
}

TEST_P (FirmwareImageTest, ChecksumLineHoldsEightUpperCaseHexDigitsAndTheImageLength)
{
    const auto line = checksumLine();
    // More than nine characters means eight digits, the slash and at least one digit of length, so
    // the indexing of line[8] and lengthText[0] below stays inside the strings.
    ASSERT_GT (line.size(), 9u) << "no checksum line in the header";
    ASSERT_EQ (line[8], '/') << line;

    const auto isUpperHex = [] (char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    EXPECT_TRUE (std::all_of (line.begin(), line.begin() + 8, isUpperHex)) << line;

    const auto lengthText = line.substr (9);
    EXPECT_TRUE (std::all_of (lengthText.begin(), lengthText.end(), isUpperHex)) << line;
    EXPECT_NE (lengthText[0], '0') << "leading zero in " << line;
    EXPECT_EQ (std::stol (lengthText, nullptr, 16), image->getLength());
}

// The bytes must lie within the image object itself, so the data pointer is valid only as long as
// the object lives.
TEST_P (FirmwareImageTest, HoldsTheSuppliedBytesInsideTheObject)
{
    const auto* object = reinterpret_cast<const juce::uint8*> (image.get());
    const auto* data = image->getData();
    EXPECT_GE (data, object);
    EXPECT_LE (data + image->getLength(), object + GetParam().objectSize);

    juce::MemoryBlock supplied;
    ASSERT_TRUE (suppliedFile (GetParam().name, ".bin").loadFileAsData (supplied));
    // This has to stop the test on a difference, because the comparison below reads as many
    // supplied bytes as the image is long.
    ASSERT_EQ (supplied.getSize(), (size_t) image->getLength());
    const auto* suppliedBytes = static_cast<const juce::uint8*> (supplied.getData());
    // With equal contents mismatch runs to the end, so the offset equals the length.
    const auto firstDifference = std::mismatch (data, data + image->getLength(), suppliedBytes).first - data;
    EXPECT_EQ (firstDifference, image->getLength()) << "the bytes differ from the supplied file from this offset on";
}

TEST_P (FirmwareImageTest, HeaderParsesAsAnInfoTextUnderTheDeclaredKind)
{
    const auto& expected = GetParam();
    Midi::InfoText info;
    info.append (reinterpret_cast<const juce::uint8*> (image->getHeader()), image->getHeaderLength());
    info.parse();

    // The four entries are device, hardware, declared version and checksum; the empty line adds
    // none.
    ASSERT_EQ (info.entries.size(), 4);
    EXPECT_EQ (info.getValue ('='), expected.deviceId);
    EXPECT_EQ (info.getValue ('/'), expected.hardware);
    EXPECT_EQ (info.getValue (expected.declaredKindAndVersion[0]), expected.declaredKindAndVersion + 1);
    EXPECT_EQ (info.getValue ('~').toStdString(), checksumLine());
    // True for the bootloader updaters alone: their kind is "b" but the header line starts with
    // "m", so a lookup under "b" has to come back empty.
    if (expected.kind != expected.declaredKindAndVersion[0])
    {
        EXPECT_EQ (info.getValue (expected.kind), "") << "an updater's header names no version of its own kind";
    }
}

// Names each run after its image, so a failure shows the class concerned and not just an index.
INSTANTIATE_TEST_SUITE_P (SevenImages, FirmwareImageTest, ::testing::ValuesIn (imageCases),
                          [] (const auto& info) { return std::string (info.param.name); });

} // namespace
