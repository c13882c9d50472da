#pragma once

#include "firmware/Images.h"
#include "wizards/ModelWizard.h"

/** The wizard of the Osprin (device ID "osprin"): its five firmware images
    against the instrument's versions, the uploads, and the joystick
    calibration. States 0 to 5 as ModelWizard, 6 finish, 7 error.

    Built by the main component as a member, after the Varkolian wizard; the
    engine and the listener must outlive it. Threads and locking as
    ModelWizard.
*/
class OsprinWizard : public ModelWizard
{
public:
    enum State
    {
        finishState = 6,
        errorState = 7
    };

    OsprinWizard (Midi::UpgradeManager* manager, WizardBase::Listener* listener);
    ~OsprinWizard() override;

    // Held by value with their bytes; the firmware rows point into them.
    OsprinBlug bootloaderImage;
    OsprinKeyScanner keyScannerImage;
    OsprinSurface surfaceImage;
    OsprinMain mainImage;
    OsprinWavetables wavetablesImage;

private:
    JUCE_DECLARE_NON_COPYABLE (OsprinWizard)
};
