/*
 * Draws the frame from back to front, then hands the same graphics context to the wizard for its
 * body. The marker and the stage names share one origin and one row spacing, which keeps each name
 * on its own row's marker. Nothing is kept between calls.
 */
#include "ui/WizardFrame.h"

#include "ui/AppVersion.h"
#include "wizards/Fonts.h"

namespace
{
constexpr int dividerX = 163;
constexpr int firstStageY = 64;
constexpr int stageSpacing = 32;

void paintHeader (const HeaderImages& images, juce::Graphics& g, int width, const WizardBase& wizard)
{
    g.setColour (juce::Colour (0xff26e088));
    // The bars thicken downwards: the first covers y 5 to 7, the last y 33 to 39.
    for (int k = 0; k < 5; ++k)
        g.fillRect (49, 5 + 7 * k, width - 57, 2 + k);

    if (wizard.factoryMode)
        g.drawImageWithin (images.factoryBanner, width - 209, 6, 195, 35, juce::RectanglePlacement::centred);
}

void paintDate (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colour (0xffd0d0d0));
    g.setFont (10.0f);
    g.drawText (appVersionText, 0, 42, width - 8, height - 8, juce::Justification::topRight, false);
}

/** Draws the marker on the current stage (if any) and the divider, with a gap
    around the marker. */
void paintStageMarker (juce::Graphics& g, int height, int currentStage)
{
    int top = 40;    // with no current stage, the divider starts at 68

    if (currentStage >= 0)
    {
        // Stage 2 gives top 128: the band starts at y 126, the tip points at y 137.
        top = firstStageY + stageSpacing * currentStage;
        g.setColour (juce::Colour (0xff127244));
        g.fillRect (0, top - 2, 160, 21);

        juce::Path tip;
        tip.startNewSubPath (160.0f, (float) (top - 2));
        tip.lineTo (171.0f, (float) (top + 9));
        tip.lineTo (160.0f, (float) (top + 20));
        tip.closeSubPath();
        g.fillPath (tip);
    }

    g.setColour (juce::Colour (0xffc0c0c0));
    // Stage 0 leaves no room for an upper part (54 is not past 64); stage 1 gets one from y 64 to
    // 86.
    if (top - 10 > firstStageY)
        g.drawLine ((float) dividerX, (float) firstStageY, (float) dividerX, (float) (top - 10), 2.0f);

    // Drawn even when the window is so low that it runs upwards.
    g.drawLine ((float) dividerX, (float) (top + 28), (float) dividerX, (float) (height - 32), 2.0f);
}

void paintStageNames (juce::Graphics& g, WizardBase& wizard, int currentStage)
{
    for (int i = 0; i < wizard.getNumStages(); ++i)
    {
        const bool isCurrent = i == currentStage;
        g.setFont (makeFont (16.0f, isCurrent ? juce::Font::bold : juce::Font::plain));
        // With no current stage (-1) no index is below it, so every name takes the darkest grey.
        g.setColour (juce::Colour (isCurrent ? 0xffffffff : i < currentStage ? 0xffc0c0c0 : 0xff7c7c7c));
        g.drawText (wizard.getStageName (i), 12, firstStageY + stageSpacing * i, 400, 400,
                    juce::Justification::topLeft, true);
    }
}
} // namespace

void paintWizardFrame (const HeaderImages& images, juce::Graphics& g, int width, int height, WizardBase& wizard)
{
    g.drawImageWithin (images.logo, 12, 5, 31, 35, juce::RectanglePlacement::centred);

    if (width < 100 || height < 100)
        return;

    paintHeader (images, g, width, wizard);
    paintDate (g, width, height);

    // Read once, so that marker and bold name agree even if the MIDI input thread changes the
    // stage during the paint.
    const int currentStage = wizard.getCurrentStage();
    paintStageMarker (g, height, currentStage);
    paintStageNames (g, wizard, currentStage);

    // The last name's colour and font are still set when the body starts.
    wizard.paintStage (g);
}
