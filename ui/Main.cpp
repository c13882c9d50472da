/*
 * Starts and ends the program. JUCE calls initialise, which builds the window and with it the main
 * component; closing the window and a quit request from the system both end in quit, and shutdown
 * then destroys the window.
 */
#include "ui/AppVersion.h"
#include "ui/MainComponent.h"

/** The program's outer shell: the application object and its one window,
    whose content is the main component. */
class upgraderApplication : public juce::JUCEApplication
{
public:
    /** The window; its content is the main component, which it owns. */
    class MainWindow : public juce::DocumentWindow
    {
    public:
        // The colour is read before the main component exists, so a change its constructor makes
        // to the default look-and-feel comes too late for it.
        explicit MainWindow (const juce::String& name)
            : juce::DocumentWindow (name,
                                    juce::Desktop::getInstance().getDefaultLookAndFeel()
                                        .findColour (juce::ResizableWindow::backgroundColourId),
                                    juce::DocumentWindow::allButtons)
        {
            setUsingNativeTitleBar (true);
            // With true the window takes its size from the content, which centreWithSize then
            // keeps.
            setContentOwned (new MainComponent(), true);
            setResizable (true, true);
            centreWithSize (getWidth(), getHeight());
            setVisible (true);
        }

        void closeButtonPressed() override
        {
            juce::JUCEApplication::getInstance()->systemRequestedQuit();
        }

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    ~upgraderApplication() override { mainWindow.reset(); }

    const juce::String getApplicationName() override { return "OrvelUpgrader"; }
    const juce::String getApplicationVersion() override { return appVersionText; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override { mainWindow = std::make_unique<MainWindow> ("Orvel Upgrader"); }
    void shutdown() override { mainWindow.reset(); }
    void anotherInstanceStarted (const juce::String&) override {}
    // quit only asks the message loop to end, so the window is not destroyed inside its own
    // closeButtonPressed.
    void systemRequestedQuit() override { quit(); }

private:
    std::unique_ptr<MainWindow> mainWindow;
};

START_JUCE_APPLICATION (upgraderApplication)
