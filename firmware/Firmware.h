#pragma once

#include <JuceHeader.h>

/** A carried firmware image: its kind letter and version, its header text and
    its bytes, exactly as the instrument is to receive them (enciphered for it).
    The bytes live in the image object itself; the model wizards hold their
    images by value and the upgrade record only points into them.
*/
struct Firmware
{
    virtual ~Firmware() = default;

    virtual char getKind() const = 0;
    virtual const char* getVersion() const = 0;
    virtual bool isEnciphered() const = 0;
    virtual juce::uint8 getHeaderLength() const = 0;
    virtual const char* getHeader() const = 0;
    virtual int getLength() const = 0;
    virtual const juce::uint8* getData() const = 0;
};
