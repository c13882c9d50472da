#include "WizardTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using Stage = Midi::UpgradeManager::Stage;
using ::testing::ElementsAreArray;

namespace
{
std::vector<juce::String> optionsOf (const ImageRow& row)
{
    const auto options = WizardBase::getChoiceOptions (row);
    return { options.begin(), options.end() };
}
} // namespace

//==============================================================================
TEST (VersionKey, KeepsTheFirstFiveCharactersWithoutTrailingWhiteSpace)
{
    const struct
    {
        const char* version;
        const char* key;
    } cases[] {
        { "2.05 (19 Sep 2025)", "2.05" },
        { "9.99 (blug)", "9.99" },
        { "1.2", "1.2" },
        { "12345678", "12345" },
        { "1.2 \n", "1.2" },
        { "", "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (WizardBase::versionKey (c.version), juce::String (c.key)) << "version \"" << c.version << "\"";
}

TEST (FirmwareRow, ComparesKeysAsTextAndOffersOptionsByTheOutcome)
{
    const struct
    {
        const char* deviceVersion;
        const char* availableVersion;
        bool factoryMode;
        bool newer;
        std::vector<juce::String> options;
    } cases[] {
        // No version on the instrument sorts below any carried one.
        { "", "2.05 (19 Sep 2025)", false, true, { "Upgrade", "Do not upgrade" } },
        { "2.05 (01 Jan 2025)", "2.05 (19 Sep 2025)", false, false, { "Up to date" } },
        { "2.05", "2.05 (19 Sep 2025)", true, false, { "Up to date", "Reload firmware" } },
        // Textual order: an older carried image is only sent in factory mode.
        { "2.10", "2.05", false, false, { "Up to date" } },
        { "2.10", "2.05", true, false, { "Up to date", "Reload firmware" } },
        { "10.00", "9.99 (blug)", false, true, { "Upgrade", "Do not upgrade" } },
        { "10.00", "9.99 (blug)", true, true, { "Upgrade", "Do not upgrade" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.deviceVersion) + " against " + c.availableVersion
                      + (c.factoryMode ? " in factory mode" : ""));
        RecordingWizardListener listener;
        TestWizard wizard (nullptr, &listener);
        wizard.setFactoryMode (c.factoryMode);
        TestFirmware image (c.availableVersion);

        wizard.addImageRow (c.deviceVersion, image, "Main firmware", false);

        ASSERT_EQ (wizard.rows.size(), 1);
        const auto& row = *wizard.rows[0];
        EXPECT_EQ (row.deviceVersion, WizardBase::versionKey (c.deviceVersion));
        EXPECT_EQ (row.availableVersion, WizardBase::versionKey (c.availableVersion));
        EXPECT_EQ (row.image, &image);
        EXPECT_EQ (row.newer, c.newer);
        EXPECT_EQ (row.reloadAllowed, c.factoryMode);
        EXPECT_EQ (row.status, ImageRow::Queued);
        EXPECT_THAT (optionsOf (row), ElementsAreArray (c.options));

        // The first option is selected: newer rows start chosen, the others not.
        EXPECT_EQ (row.shouldUpgrade(), c.newer);
        EXPECT_EQ (listener.calls(), 0);
    }
}

TEST (FirmwareRow, IsUploadedByItsChoiceUnlessMadeCompulsory)
{
    const struct
    {
        bool optional, newer, reloadAllowed;
        int choice;
        bool uploaded;
    } cases[] {
        { true, true, false, 0, true },     // "Upgrade"
        { true, true, true, 1, false },     // "Do not upgrade"
        { true, false, true, 1, true },     // "Reload firmware"
        { true, false, true, 0, false },    // "Up to date"
        { true, false, false, 1, false },   // a lone "Up to date" whatever the index
        { false, true, false, 1, true },    // compulsory despite "Do not upgrade"
        { false, false, false, 0, true },
    };

    for (const auto& c : cases)
    {
        ImageRow row;
        row.optional = c.optional;
        row.newer = c.newer;
        row.reloadAllowed = c.reloadAllowed;
        row.choice = c.choice;
        EXPECT_EQ (row.shouldUpgrade(), c.uploaded)
            << "optional " << c.optional << ", newer " << c.newer << ", reload " << c.reloadAllowed
            << ", choice " << c.choice;
    }
}

TEST (UpgradeButton, NamesTheNumberOfUploads)
{
    const struct
    {
        int count;
        const char* text;
    } cases[] { { 0, "Skip" }, { 1, "Start upgrade" }, { 2, "Start upgrades (2)" }, { 12, "Start upgrades (12)" } };

    TestWizard wizard (nullptr, nullptr);

    for (const auto& c : cases)
    {
        wizard.numToUpgrade = c.count;
        EXPECT_EQ (wizard.getUpgradeButtonText(), juce::String (c.text));
    }
}

TEST (UpgradeButton, RecountAsksForNewButtonTextsOnlyWhenTheCountChanges)
{
    RecordingWizardListener listener;
    TestWizard wizard (nullptr, &listener);
    std::vector<std::unique_ptr<TestFirmware>> images;
    wizard.addRows (images, { "", "", "2.05" });   // two newer rows, one up to date

    wizard.updateUpgradeCount();
    EXPECT_EQ (wizard.numToUpgrade, 2);
    EXPECT_EQ (listener.controlRepaints, 1);

    wizard.updateUpgradeCount();
    EXPECT_EQ (listener.calls(), 1);

    wizard.rows[1]->choice = 1;
    wizard.updateUpgradeCount();
    EXPECT_EQ (wizard.numToUpgrade, 1);
    EXPECT_EQ (listener.controlRepaints, 2);
    EXPECT_EQ (listener.calls(), 2);
}

//==============================================================================
/** A run over five rows with rows 0 and 2 chosen, for a wizard that holds
    no device: the driver queues and advances, and nothing reaches an
    engine. */
class UploadRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wizard.addRows (images, { "", "", "", "", "" });

        for (int i : { 1, 3, 4 })
            wizard.rows[i]->choice = 1;   // "Do not upgrade"

        wizard.serial = serial;
        wizard.uploadNextImage();
    }

    void report (int stage) { wizard.upgradeStageChanged (serial, "osprin", stage); }

    std::vector<int> statuses() const
    {
        std::vector<int> result;

        for (auto* row : wizard.rows)
            result.push_back (row->status);

        return result;
    }

    const juce::String serial { "OSP00042" };
    std::vector<std::unique_ptr<TestFirmware>> images;
    RecordingWizardListener listener;
    TestWizard wizard { nullptr, &listener };
    Midi::MidiScanner::Device heldDevice;
};

TEST_F (UploadRun, QueuesTheChosenRowsAndWalksThemInOrder)
{
    EXPECT_THAT (statuses(), ElementsAreArray ({ 1, 0, 1, 0, 0 }));
    EXPECT_EQ (wizard.currentRow, 0);

    report (Stage::Connected);
    report (Stage::Data);
    wizard.upgradeProgress (56, 224);
    EXPECT_FLOAT_EQ (wizard.rows[0]->progress, 0.25f);
    EXPECT_THAT (statuses(), ElementsAreArray ({ 3, 0, 1, 0, 0 }));

    report (Stage::Restarting);
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Restarting);

    report (Stage::Completed);
    EXPECT_EQ (wizard.currentRow, 2);
    EXPECT_FLOAT_EQ (wizard.rows[0]->progress, 1.0f);
    EXPECT_EQ (wizard.finishedCalls, 0);

    report (Stage::Connected);
    EXPECT_FLOAT_EQ (wizard.rows[2]->progress, 0.0f);
    report (Stage::Data);
    report (Stage::Completed);

    EXPECT_THAT (statuses(), ElementsAreArray ({ 5, 0, 5, 0, 0 }));
    EXPECT_EQ (wizard.currentRow, -1);
    EXPECT_EQ (wizard.finishedCalls, 1);
    EXPECT_EQ (listener.changes, 0);
}

TEST_F (UploadRun, IgnoresReportsOfAnotherInstrumentAndOutsideARun)
{
    wizard.upgradeStageChanged ("VRK00007", "varkolian", Stage::Completed);
    wizard.upgradeStageChanged ("VRK00007", "varkolian", Stage::ErrorTimeout);
    EXPECT_EQ (wizard.currentRow, 0);
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Queued);

    wizard.currentRow = -1;
    report (Stage::Data);
    report (Stage::ErrorValidation);
    wizard.upgradeProgress (56, 224);

    EXPECT_THAT (statuses(), ElementsAreArray ({ 1, 0, 1, 0, 0 }));
    EXPECT_FLOAT_EQ (wizard.rows[0]->progress, 0.0f);
    EXPECT_EQ (listener.calls(), 0);
    EXPECT_TRUE (wizard.errorLines[0].isEmpty());
}

TEST_F (UploadRun, CountsAFileWithNothingToSendAsFullySent)
{
    const struct
    {
        int done, total;
        float progress;
    } cases[] { { 56, 224, 0.25f }, { 224, 224, 1.0f }, { 0, 0, 1.0f } };

    for (const auto& c : cases)
    {
        wizard.upgradeProgress (c.done, c.total);
        EXPECT_FLOAT_EQ (wizard.rows[0]->progress, c.progress) << c.done << " of " << c.total;
    }
}

TEST_F (UploadRun, AnUploadErrorEndsTheRunWhateverTheEngineReportsAfterIt)
{
    const struct
    {
        int stage;
        const char* line1;
    } errors[] {
        { Stage::ErrorValidation, "The synth is not accepting the upgrade." },
        { Stage::ErrorTimeout, "Could not re-establish a connection to the synth." },
    };

    for (const auto& error : errors)
    {
        SCOPED_TRACE (error.line1);
        wizard.currentRow = -1;
        wizard.uploadNextImage();
        wizard.device = &heldDevice;
        report (Stage::Data);
        wizard.upgradeProgress (56, 224);
        listener = {};

        report (error.stage);

        EXPECT_EQ (wizard.device, nullptr);
        EXPECT_TRUE (wizard.uploadFailed);
        EXPECT_EQ (wizard.errorLines[0], juce::String (error.line1));
        EXPECT_EQ (wizard.errorLines[1], juce::String ("Try running this upgrader again."));
        EXPECT_EQ (listener.changes, 1);

        // The engine goes on after an unanswered packet and ends the file.
        wizard.upgradeProgress (224, 224);
        report (Stage::Completed);
        report (Stage::Connected);
        report (error.stage == Stage::ErrorTimeout ? Stage::ErrorValidation : Stage::ErrorTimeout);

        EXPECT_THAT (statuses(), ElementsAreArray ({ 3, 0, 1, 0, 0 }));
        EXPECT_FLOAT_EQ (wizard.rows[0]->progress, 0.25f);
        EXPECT_EQ (wizard.currentRow, 0);
        EXPECT_EQ (wizard.finishedCalls, 0);
        EXPECT_EQ (wizard.errorLines[0], juce::String (error.line1));
        EXPECT_EQ (listener.calls(), 1);
    }

    // A new run listens again.
    wizard.currentRow = -1;
    wizard.uploadNextImage();
    EXPECT_FALSE (wizard.uploadFailed);
    EXPECT_THAT (statuses(), ElementsAreArray ({ 1, 0, 1, 0, 0 }));
    report (Stage::Data);
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Sending);
}
