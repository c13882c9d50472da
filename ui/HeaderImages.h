#pragma once

#include <JuceHeader.h>

/** The two header pictures, decoded once from the PNG data carried in the
    program. Above 128 dpi on the main display the large pair (62 x 70 logo,
    389 x 70 banner) is decoded, else the small pair (31 x 35, 195 x 35); the
    frame draws either pair into the same boxes. A picture that fails to
    decode stays a null image, which draws nothing.

    Built and used on the message thread; never changed after construction.
*/
struct HeaderImages
{
    /** Chooses the pair by the primary display's dpi; with no display at all
        (headless hosts, tests) the small pair. */
    HeaderImages();

    /** Chooses the pair by the given dpi. */
    explicit HeaderImages (double mainDisplayDpi);

    juce::Image logo;
    juce::Image factoryBanner;
};
