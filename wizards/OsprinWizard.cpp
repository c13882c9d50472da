/*
 * Supplies the shared wizard with this model's ID, end states and firmware rows; it overrides no
 * behaviour, and factory mode shows the same stage names.
 */
#include "wizards/OsprinWizard.h"

namespace
{
juce::StringArray stageNames() { return { "Connect", "Upgrade firmware", "Calibrate joystick", "Finish" }; }
} // namespace

OsprinWizard::OsprinWizard (Midi::UpgradeManager* upgradeManager, WizardBase::Listener* wizardListener)
    : ModelWizard (upgradeManager, wizardListener, { "osprin", finishState, errorState }, stageNames(), stageNames())
{
    // The image members are constructed after the base class, so their addresses are collected
    // here.
    firmwareRows = {
        { &bootloaderImage, "Bootloader", 'b' },
        { &wavetablesImage, "Wave tables", 'w' },
        { &mainImage, "Synthesiser", 'm' },
        { &keyScannerImage, "Key scanner", 'k' },
        { &surfaceImage, "Control surface", 's' },
    };
}

OsprinWizard::~OsprinWizard() = default;
