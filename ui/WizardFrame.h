#pragma once

#include "ui/HeaderImages.h"
#include "wizards/WizardBase.h"

/** Paints the fixed picture around every stage, in the main component's
    coordinates (width x height is its size): the header with the logo, five
    green bars, the factory banner while the wizard is in factory mode and the
    date; the stage list with the current stage's marker and the divider at
    x 163; then the wizard's stage body, with the same context. Below 100
    pixels in either direction only the logo is drawn.

    Message thread only, from the main component's paint, after it has filled
    the background. Reads the wizard only through factoryMode and its stage
    queries, and keeps no state. */
void paintWizardFrame (const HeaderImages& images, juce::Graphics& g, int width, int height, WizardBase& wizard);
