/*
 * Supplies what a test needs to drive a WizardBase without a real image, window or instrument. The
 * image gives predictable contents, while the listener and the wizard count the calls that reach
 * them, so a test acts and then compares counters. The wizard also remembers the last instrument
 * announced, which a matching disconnection or a reset clears.
 */
#pragma once

#include "wizards/WizardBase.h"

#include <vector>

/** A carried image made up by a test: any version, header and bytes. */
struct TestFirmware : Firmware
{
    explicit TestFirmware (juce::String versionText = "2.05 (19 Sep 2025)", int length = 224,
                           juce::String headerText = "=osprin\n/1\nm2.05\n")
        : version (std::move (versionText)),
          header (std::move (headerText))
    {
        bytes.resize ((size_t) length);

        /* Seven is odd, so the pattern (3, 10, 17, ...) repeats only after 256 bytes: the default
           224 all differ, and a shifted or swapped block shows. From index 18 (129) some bytes
           have the top bit set. */
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = (juce::uint8) ((i * 7 + 3) & 0xff);
    }

    char getKind() const override { return 'm'; }
    /* The pointer belongs to the member string, so it holds only while this object lives and the
       string is unchanged. */
    const char* getVersion() const override { return version.toRawUTF8(); }
    bool isEnciphered() const override { return false; }
    /* Counts bytes without the terminating null, 17 for the default header; the cast limits a
       header to 255. */
    juce::uint8 getHeaderLength() const override { return (juce::uint8) header.getNumBytesAsUTF8(); }
    const char* getHeader() const override { return header.toRawUTF8(); }
    int getLength() const override { return (int) bytes.size(); }
    const juce::uint8* getData() const override { return bytes.data(); }

    juce::String version;
    juce::String header;
    std::vector<juce::uint8> bytes;
};

/** The main component's side, recording what the wizard asked of it. */
struct RecordingWizardListener : WizardBase::Listener
{
    void wizardChanged() override { ++changes; }

    void wizardRepaintNeeded (bool updateControls) override
    {
        /* The conditional yields the counter itself, so exactly one of the two goes up. */
        ++(updateControls ? controlRepaints : repaints);
    }

    void removeChoiceBoxes (WizardBase&) override {}
    int addChoiceBox (WizardBase&, const juce::StringArray&, int, int) override { return 0; }

    int calls() const { return changes + repaints + controlRepaints; }

    int changes = 0;
    int repaints = 0;
    int controlRepaints = 0;
};

/** The smallest model wizard: it takes every instrument announced and
    counts the calls the framework makes into it. */
struct TestWizard : WizardBase
{
    TestWizard (Midi::UpgradeManager* engine, Listener* wizardListener)
        : WizardBase (engine, wizardListener)
    {
        serial = noSerial;
    }

    void deviceConnected (Midi::MidiScanner::Device* connected, const juce::String& connectedSerial,
                          const juce::String&, bool) override
    {
        const juce::ScopedLock sl (lock);
        device = connected;
        serial = connectedSerial;
        ++connections;
    }

    void deviceDisconnected (const juce::String& lostSerial, const juce::String&) override
    {
        const juce::ScopedLock sl (lock);

        /* Losing some other instrument leaves the current one in place. The serial stays set after
           a match; only the device goes. */
        if (lostSerial == serial)
            device = nullptr;
    }

    void primaryButtonClicked() override {}
    void secondaryButtonClicked() override {}
    void upgradesFinished() override { ++finishedCalls; }

    void reset() override
    {
        ++resetCalls;
        device = nullptr;
        serial = noSerial;
    }

    int connections = 0;
    int finishedCalls = 0;
    int resetCalls = 0;
};
