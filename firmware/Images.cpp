/*
 * Supplies the texts and bytes of the carried firmware images. Each constructor hands its embedded
 * array to CarriedImage, which copies it into the object, while the getters return constants.
 * Header and version pointers therefore stay valid for the whole program, but the pointer from
 * getData lasts only as long as its image object. A header and its length come from the same
 * array, so the two cannot disagree.
 */
#include "firmware/Images.h"

#include "firmware/ImageData.h"

#include <FirmwareData.h>

// Each header is sent verbatim as the image's INFO file: the device ID, the
// hardware versions the image supports, its kind and version, its checksum
// and length in hexadecimal, and the empty line that ends the text. The
// bootloader updaters go in as a main firmware that rewrites the bootloader,
// so their headers declare "m9.99 (blug)" in place of their own kind and
// version.

namespace
{
// The array reference lets the compiler deduce the size, which includes the closing zero: an array
// of 41 gives 40. A plain pointer does not compile here, so pass the header arrays themselves, not
// the result of getHeader.
template <size_t Size>
constexpr juce::uint8 textLength (const char (&)[Size])
{
    static_assert (Size - 1 <= 255, "a header's length must fit its uint8");
    return (juce::uint8) (Size - 1);
}

// The checksum macro must expand to a string literal, as adjacent literals are joined at compile
// time. The length after the slash is typed by hand and has to follow the size in Images.h: 5A18
// is 23064.
constexpr char osprinBlugHeader[] = "=osprin\n/1\nm9.99 (blug)\n~" ORVEL_CHECKSUM_OsprinBlug "/5A18\n\n";
constexpr char osprinKeyScannerHeader[] = "=osprin\n/1\nk1.05 (29 Aug 2025)\n~" ORVEL_CHECKSUM_OsprinKeyScanner "/15D0\n\n";
constexpr char osprinSurfaceHeader[] = "=osprin\n/1\ns1.04 (29 Aug 2025)\n~" ORVEL_CHECKSUM_OsprinSurface "/12C0\n\n";
constexpr char osprinMainHeader[] = "=osprin\n/1\nm2.05 (19 Sep 2025)\n~" ORVEL_CHECKSUM_OsprinMain "/1F9D8\n\n";
constexpr char osprinWavetablesHeader[] = "=osprin\n/1\nw1.02 (29 Aug 2025)\n~" ORVEL_CHECKSUM_OsprinWavetables "/20000\n\n";
// The device ID is spelled "varkolin", unlike the C++ names, and is sent as it stands, so renaming
// a class must not touch it.
constexpr char varkolianBlugHeader[] = "=varkolin\n/2\nm9.99 (blug)\n~" ORVEL_CHECKSUM_VarkolianBlug "/2308\n\n";
constexpr char varkolianMainHeader[] = "=varkolin\n/2\nm1.11 (2022-10-02)\n~" ORVEL_CHECKSUM_VarkolianMain "/4590\n\n";

// These pin each header's layout, including a checksum of eight characters: 8 for the device line,
// 3 for the hardware line, 13 for the version line, 9 for "~" and checksum and 7 for the rest make
// 40.
static_assert (textLength (osprinBlugHeader) == 40);
static_assert (textLength (osprinKeyScannerHeader) == 47);
static_assert (textLength (osprinSurfaceHeader) == 47);
static_assert (textLength (osprinMainHeader) == 48);
static_assert (textLength (osprinWavetablesHeader) == 48);
static_assert (textLength (varkolianBlugHeader) == 42);
static_assert (textLength (varkolianMainHeader) == 48);
} // namespace

// The bytes of an embedded image with their size as a compile-time constant.
#define EMBEDDED_IMAGE(name) FirmwareData::name##_bin, std::integral_constant<int, FirmwareData::name##_binSize>()

// The macro expands to two arguments, the bytes and an object whose type carries their size, which
// is what lets CarriedImage compare sizes at compile time.
OsprinBlug::OsprinBlug() : CarriedImage (EMBEDDED_IMAGE (OsprinBlug)) {}
char OsprinBlug::getKind() const { return 'b'; }
// Changing this version does not alter what is sent, since the header holds a fixed 9.99.
const char* OsprinBlug::getVersion() const { return "0.15 (19 Mar 2025)"; }
juce::uint8 OsprinBlug::getHeaderLength() const { return textLength (osprinBlugHeader); }
const char* OsprinBlug::getHeader() const { return osprinBlugHeader; }

OsprinKeyScanner::OsprinKeyScanner() : CarriedImage (EMBEDDED_IMAGE (OsprinKeyScanner)) {}
char OsprinKeyScanner::getKind() const { return 'k'; }
const char* OsprinKeyScanner::getVersion() const { return "1.05 (29 Aug 2025)"; }
juce::uint8 OsprinKeyScanner::getHeaderLength() const { return textLength (osprinKeyScannerHeader); }
const char* OsprinKeyScanner::getHeader() const { return osprinKeyScannerHeader; }

OsprinSurface::OsprinSurface() : CarriedImage (EMBEDDED_IMAGE (OsprinSurface)) {}
char OsprinSurface::getKind() const { return 's'; }
const char* OsprinSurface::getVersion() const { return "1.04 (29 Aug 2025)"; }
juce::uint8 OsprinSurface::getHeaderLength() const { return textLength (osprinSurfaceHeader); }
const char* OsprinSurface::getHeader() const { return osprinSurfaceHeader; }

OsprinMain::OsprinMain() : CarriedImage (EMBEDDED_IMAGE (OsprinMain)) {}
char OsprinMain::getKind() const { return 'm'; }
// Repeats the header's version line without its kind letter; the two are separate literals, so a
// new release must change both.
const char* OsprinMain::getVersion() const { return "2.05 (19 Sep 2025)"; }
juce::uint8 OsprinMain::getHeaderLength() const { return textLength (osprinMainHeader); }
const char* OsprinMain::getHeader() const { return osprinMainHeader; }

// The object holds all 131072 bytes itself, so a local variable of this type takes that much
// stack.
OsprinWavetables::OsprinWavetables() : CarriedImage (EMBEDDED_IMAGE (OsprinWavetables)) {}
char OsprinWavetables::getKind() const { return 'w'; }
const char* OsprinWavetables::getVersion() const { return "1.02 (29 Aug 2025)"; }
juce::uint8 OsprinWavetables::getHeaderLength() const { return textLength (osprinWavetablesHeader); }
const char* OsprinWavetables::getHeader() const { return osprinWavetablesHeader; }

VarkolianBlug::VarkolianBlug() : CarriedImage (EMBEDDED_IMAGE (VarkolianBlug)) {}
char VarkolianBlug::getKind() const { return 'b'; }
const char* VarkolianBlug::getVersion() const { return "1.02 (2022-10-02)"; }
juce::uint8 VarkolianBlug::getHeaderLength() const { return textLength (varkolianBlugHeader); }
const char* VarkolianBlug::getHeader() const { return varkolianBlugHeader; }

VarkolianMain::VarkolianMain() : CarriedImage (EMBEDDED_IMAGE (VarkolianMain)) {}
char VarkolianMain::getKind() const { return 'm'; }
const char* VarkolianMain::getVersion() const { return "1.11 (2022-10-02)"; }
juce::uint8 VarkolianMain::getHeaderLength() const { return textLength (varkolianMainHeader); }
const char* VarkolianMain::getHeader() const { return varkolianMainHeader; }
