#pragma once

#include "firmware/Firmware.h"

#include <cstring>
#include <type_traits>

/** What every carried image shares: its bytes, exactly `Length` of them, held
    in the object itself, and the enciphered flag, which all of them carry. */
template <int Length>
struct CarriedImage : Firmware
{
    static constexpr int length = Length;

    /** Copies the embedded bytes, whose size the build gives as EmbeddedSize;
        embedded data of any other size does not compile. */
    template <int EmbeddedSize>
    CarriedImage (const char* embedded, std::integral_constant<int, EmbeddedSize>)
    {
        static_assert (EmbeddedSize == Length, "the embedded image is not of the image's length");
        std::memcpy (bytes, embedded, (size_t) Length);
    }

    bool isEnciphered() const override { return true; }
    int getLength() const override { return Length; }
    const juce::uint8* getData() const override { return bytes; }

    juce::uint8 bytes[Length];
};

// The seven carried images. The constructors copy the bytes the build
// embedded (FirmwareData.h, generated from ORVEL_FIRMWARE_DIR) into the
// object.

struct OsprinBlug : CarriedImage<23064>
{
    OsprinBlug();
    char getKind() const override;
    const char* getVersion() const override;
    juce::uint8 getHeaderLength() const override;
    const char* getHeader() const override;
};

struct OsprinKeyScanner : CarriedImage<5584>
{
    OsprinKeyScanner();
    char getKind() const override;
    const char* getVersion() const override;
    juce::uint8 getHeaderLength() const override;
    const char* getHeader() const override;
};

struct OsprinSurface : CarriedImage<4800>
{
    OsprinSurface();
    char getKind() const override;
    const char* getVersion() const override;
    juce::uint8 getHeaderLength() const override;
    const char* getHeader() const override;
};

struct OsprinMain : CarriedImage<129496>
{
    OsprinMain();
    char getKind() const override;
    const char* getVersion() const override;
    juce::uint8 getHeaderLength() const override;
    const char* getHeader() const override;
};

struct OsprinWavetables : CarriedImage<131072>
{
    OsprinWavetables();
    char getKind() const override;
    const char* getVersion() const override;
    juce::uint8 getHeaderLength() const override;
    const char* getHeader() const override;
};

struct VarkolianBlug : CarriedImage<8968>
{
    VarkolianBlug();
    char getKind() const override;
    const char* getVersion() const override;
    juce::uint8 getHeaderLength() const override;
    const char* getHeader() const override;
};

struct VarkolianMain : CarriedImage<17808>
{
    VarkolianMain();
    char getKind() const override;
    const char* getVersion() const override;
    juce::uint8 getHeaderLength() const override;
    const char* getHeader() const override;
};
