#include <JuceHeader.h>

// Placeholder shell: an empty window of the upgrader's size and title.
class upgraderApplication : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "OrvelUpgrader"; }
    const juce::String getApplicationVersion() override { return "2025-09-19"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<juce::DocumentWindow> ("Orvel Upgrader", juce::Colours::darkgrey,
                                                         juce::DocumentWindow::allButtons);
        window->setUsingNativeTitleBar (true);
        window->centreWithSize (680, 512);
        window->setVisible (true);
    }

    void shutdown() override { window.reset(); }
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<juce::DocumentWindow> window;
};

START_JUCE_APPLICATION (upgraderApplication)
