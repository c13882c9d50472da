/*
 * Tests the firmware upgrade wizard, from comparing version texts and counting chosen rows up to
 * whole upload runs. Runs are tested in two layers: one feeds stage and progress reports straight
 * into a wizard without a device, the other joins the wizard to the real engine and scanner and a
 * simulated instrument. A run starts with uploadNextImage, which queues the chosen rows; a
 * Completed report moves it to the next queued row, and currentRow is -1 once none is left. An
 * error report freezes the run where it stands until a new one is started.
 */
#include "WizardTestSupport.h"
#include "support/SimulatedInstrument.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using Stage = Midi::UpgradeManager::Stage;
using ::testing::ElementsAreArray;

namespace
{
// Gives the statuses as numbers, so one list describes a whole run. In the lists below 0 is a row
// that takes no part, 1 is Queued, 3 is Sending and 5 is a row whose upload has completed.
std::vector<int> statusesOf (const WizardBase& wizard)
{
    std::vector<int> result;

    for (auto* row : wizard.rows)
        result.push_back (row->status);

    return result;
}

using Images = std::vector<std::unique_ptr<TestFirmware>>;

/** One row per version on the instrument, each with an image of its own
    length, carrying version 2.05. */
void addRows (WizardBase& wizard, Images& images, const juce::StringArray& deviceVersions)
{
    for (auto& version : deviceVersions)
    {
        // The row count grows with each pass, so the lengths are 200, 240, 280 and so on, and a
        // mixed-up image shows. The row keeps a pointer to its image; holding the images by
        // unique_ptr keeps those addresses valid when the vector grows.
        images.push_back (std::make_unique<TestFirmware> ("2.05", 200 + 40 * wizard.rows.size()));
        wizard.addImageRow (version, *images.back(), "Row " + juce::String (wizard.rows.size()), false);
    }
}

/** Five newer rows, of which the user keeps rows 0 and 2. */
void addFiveRowsChoosingTwo (WizardBase& wizard, Images& images)
{
    // An empty device version sorts below the carried 2.05, so all five rows are newer and start
    // out chosen.
    addRows (wizard, images, { "", "", "", "", "" });

    for (int i : { 1, 3, 4 })
        wizard.rows[i]->choice = 1;   // "Do not upgrade"
}

std::vector<juce::String> optionsOf (const ImageRow& row)
{
    const auto options = WizardBase::getChoiceOptions (row);
    return { options.begin(), options.end() };
}
} // namespace

//==============================================================================
TEST (VersionKey, KeepsTheFirstFiveCharactersWithoutTrailingWhiteSpace)
{
    // The cut to five characters comes before the trimming: "2.05 (19 Sep 2025)" is first cut to
    // "2.05 " and then loses its space. Trimming first would leave that space in the key and make
    // it differ from a plain "2.05".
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
    // Only the keys are compared, so two builds of 2.05 with different dates count as equal. The
    // comparison goes character by character: "9.99" is newer than "10.00" because '9' sorts after
    // '1'.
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
        // The flag follows factory mode even on a newer row, although the options of such a row
        // offer no reload.
        EXPECT_EQ (row.reloadAllowed, c.factoryMode);
        EXPECT_EQ (row.status, ImageRow::Queued);
        EXPECT_THAT (optionsOf (row), ElementsAreArray (c.options));

        // The first option is selected: newer rows start chosen, the others not.
        EXPECT_EQ (row.shouldUpgrade(), c.newer);
        // Adding a row does not notify the listener.
        EXPECT_EQ (listener.calls(), 0);
    }
}

TEST (FirmwareRow, IsUploadedByItsChoiceUnlessMadeCompulsory)
{
    const struct
    {
        // The meaning of a choice index depends on the row. Index 1 declines the upload on a newer
        // row but asks for it on a row that is up to date and may be reloaded. A row that is not
        // optional is uploaded whatever the other three fields say.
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
        // Sets the count by hand, so the wording is tested apart from the counting. The number
        // appears in the text only from two uploads upwards.
        wizard.numToUpgrade = c.count;
        EXPECT_EQ (wizard.getUpgradeButtonText(), juce::String (c.text));
    }
}

TEST (UpgradeButton, RecountAsksForNewButtonTextsOnlyWhenTheCountChanges)
{
    RecordingWizardListener listener;
    TestWizard wizard (nullptr, &listener);
    Images images;
    addRows (wizard, images, { "", "", "2.05" });   // two newer rows, one up to date

    wizard.updateUpgradeCount();
    EXPECT_EQ (wizard.numToUpgrade, 2);
    EXPECT_EQ (listener.controlRepaints, 1);

    // The recount finds 2 again, so no further request goes out.
    wizard.updateUpgradeCount();
    EXPECT_EQ (listener.calls(), 1);

    // Declines the second newer row, which leaves only row 0 to upload.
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
        addFiveRowsChoosingTwo (wizard, images);
        // Must match the serial that report() passes on, since the wizard ignores reports about
        // other instruments.
        wizard.serial = serial;
        // Leaves row 0 current and row 2 queued, which is where each test of this fixture begins.
        wizard.uploadNextImage();
    }

    // Calls the wizard's stage callback directly, so a test decides the order of reports without
    // any engine timing.
    void report (int stage) { wizard.upgradeStageChanged (serial, "osprin", stage); }

    std::vector<int> statuses() const { return statusesOf (wizard); }

    const juce::String serial { "OSP00042" };
    Images images;
    RecordingWizardListener listener;
    TestWizard wizard { nullptr, &listener };
    // Gives wizard.device something to point at in the error test, which checks that the wizard
    // lets go of it.
    Midi::MidiScanner::Device heldDevice;
};

TEST_F (UploadRun, QueuesTheChosenRowsAndWalksThemInOrder)
{
    EXPECT_THAT (statuses(), ElementsAreArray ({ 1, 0, 1, 0, 0 }));
    EXPECT_EQ (wizard.currentRow, 0);

    report (Stage::Connected);
    report (Stage::Data);
    // 56 of 224 makes a progress of 0.25.
    wizard.upgradeProgress (56, 224);
    EXPECT_FLOAT_EQ (wizard.rows[0]->progress, 0.25f);
    EXPECT_THAT (statuses(), ElementsAreArray ({ 3, 0, 1, 0, 0 }));

    report (Stage::Restarting);
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Restarting);

    // Completes row 0 and starts the next queued row in the same call. Row 1 was not chosen and is
    // passed over, so currentRow goes from 0 to 2. The progress is set to full here, although the
    // last progress report stood at a quarter.
    report (Stage::Completed);
    EXPECT_EQ (wizard.currentRow, 2);
    EXPECT_FLOAT_EQ (wizard.rows[0]->progress, 1.0f);
    EXPECT_EQ (wizard.finishedCalls, 0);

    // The new row starts from zero and does not take over the progress of the row before it.
    report (Stage::Connected);
    EXPECT_FLOAT_EQ (wizard.rows[2]->progress, 0.0f);
    report (Stage::Data);
    report (Stage::Completed);

    EXPECT_THAT (statuses(), ElementsAreArray ({ 5, 0, 5, 0, 0 }));
    // With no queued row left the run closes itself: upgradesFinished has been called once, after
    // the last row and not after each one.
    EXPECT_EQ (wizard.currentRow, -1);
    EXPECT_EQ (wizard.finishedCalls, 1);
    EXPECT_EQ (listener.changes, 0);
}

TEST_F (UploadRun, IgnoresReportsOfAnotherInstrumentAndOutsideARun)
{
    // Neither a success nor an error of another serial may move this run, even while a row is
    // current.
    wizard.upgradeStageChanged ("VRK00007", "varkolian", Stage::Completed);
    wizard.upgradeStageChanged ("VRK00007", "varkolian", Stage::ErrorTimeout);
    EXPECT_EQ (wizard.currentRow, 0);
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Queued);

    // Takes the wizard out of its run while the rows keep their statuses. Now the serial matches,
    // and the missing current row alone must make the reports ineffective.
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
        // A total of zero would mean dividing zero by zero, so it is counted as 1.0.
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
        // Begins each pass with a new run. The error of the pass before has left currentRow at 0
        // and row 0 in Sending, and uploadNextImage queues the rows afresh from -1.
        wizard.currentRow = -1;
        wizard.uploadNextImage();
        // Set only after the run has started: a wizard that holds a device would hand the image to
        // its engine, and this one has none.
        wizard.device = &heldDevice;
        report (Stage::Data);
        wizard.upgradeProgress (56, 224);
        // Forgets the calls made so far, so the counts below belong to the error and to what
        // follows it.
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
        // Sends the other kind of error as well, to show that the first message is kept and not
        // overwritten.
        report (error.stage == Stage::ErrorTimeout ? Stage::ErrorValidation : Stage::ErrorTimeout);

        // The run is frozen at the moment of the error: row 0 keeps Sending and a quarter of its
        // progress, and row 2 stays queued although a Completed report came in.
        EXPECT_THAT (statuses(), ElementsAreArray ({ 3, 0, 1, 0, 0 }));
        EXPECT_FLOAT_EQ (wizard.rows[0]->progress, 0.25f);
        EXPECT_EQ (wizard.currentRow, 0);
        EXPECT_EQ (wizard.finishedCalls, 0);
        EXPECT_EQ (wizard.errorLines[0], juce::String (error.line1));
        EXPECT_EQ (listener.calls(), 1);
    }

    // A new run listens again.
    wizard.currentRow = -1;
    // Starting a run is what clears the failure flag. Without that the wizard would go on ignoring
    // reports.
    wizard.uploadNextImage();
    EXPECT_FALSE (wizard.uploadFailed);
    EXPECT_THAT (statuses(), ElementsAreArray ({ 1, 0, 1, 0, 0 }));
    report (Stage::Data);
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Sending);
}

//==============================================================================
/** A wizard, the real engine and scanner, and a simulated Osprin on the
    virtual bus. The test thread is the message thread: it runs every scan
    and engine tick itself. */
class WizardUpload : public ::testing::Test
{
protected:
    explicit WizardUpload (Midi::UpgradeManager::Timeouts waits = {})
        : engine (scanner, waits)
    {
        scanner.synthPortNames.add ("Orvel Osprin");
        scanner.bootloaderPortNames.add ("Orvel Bootloader");
    }

    // Stops the scanner while the bus and the other members still exist, since a destructor's body
    // runs before its members are destroyed.
    ~WizardUpload() override { scanner.stopScanning(); }

    /** Plugs the instrument in and scans until the wizard holds it. */
    void connect (bool inBootloader)
    {
        InstrumentSettings settings;
        settings.startInBootloader = inBootloader;
        instrument = std::make_unique<SimulatedInstrument> (bus, settings);
        instrument->plugIn();
        // A failed ASSERT in this helper ends the helper only; the calling test continues.
        ASSERT_TRUE (scanUntil ([this] { return wizard.device != nullptr; }));
        ASSERT_EQ (wizard.device->isBootloader, inBootloader);
        // Drops the requests made while scanning, so that later checks see just what the test
        // itself causes.
        instrument->clearRecords();
    }

    // The condition is looked at before each scan and once more at the end. One that already holds
    // therefore costs no scan, and one met by the last scan still counts.
    template <typename Condition>
    bool scanUntil (Condition done, int scans = 200)
    {
        for (int i = 0; i < scans && ! done(); ++i)
        {
            scanner.timerCallback();
            // The order follows the path of an answer: the instrument first deals with the
            // request, then the bus delivers what it sent back.
            instrument->waitIdle();
            bus.waitUntilDelivered();
            juce::Thread::sleep (2);
        }

        return done();
    }

    /** Engine ticks until the run is over or an error shows. */
    bool tickUntilSettled (int ticks = 200)
    {
        for (int i = 0; i < ticks; ++i)
        {
            // Looks before ticking, so a run that ended inside uploadNextImage needs no tick. An
            // error also counts as settled, which is why callers check uploadFailed separately.
            if (wizard.currentRow == -1 || wizard.uploadFailed)
                return true;

            engine.timerCallback();
            // Lets the instrument deal with what this tick sent before the next tick begins.
            instrument->waitIdle();
        }

        return false;
    }

    void startRun()
    {
        // Makes the call below begin a run and not continue an earlier one.
        wizard.currentRow = -1;
        wizard.uploadNextImage();
    }

    /** The requests of the upload, without the scanner's INFO requests. */
    std::vector<juce::String> uploadRequests() const
    {
        auto requests = instrument->receivedRequests();
        // How many INFO requests arrive depends on the number of scans, so they are removed before
        // the lists are compared.
        requests.erase (std::remove (requests.begin(), requests.end(), juce::String ("INFO")), requests.end());
        return requests;
    }

    std::vector<juce::String> imagesReceived() const
    {
        std::vector<juce::String> names;

        // Each row sends a header file and then its image. Only the images have the type "BIN ",
        // padded with a space to four characters.
        for (auto& file : instrument->receivedFiles())
            if (file.type == "BIN ")
                names.push_back (file.name);

        return names;
    }

    // The order of these members matters. The scanner is built on the bus, the engine on the
    // scanner and the wizard on the engine, and destruction runs in reverse, so each goes before
    // what it uses.
    VirtualMidiPorts bus;
    Midi::MidiScanner scanner { bus };
    Midi::UpgradeManager engine;
    RecordingWizardListener listener;
    TestWizard wizard { &engine, &listener };
    Images images;
    std::unique_ptr<SimulatedInstrument> instrument;
};

TEST_F (WizardUpload, SendsTheChosenRowsInOrderAndFinishesOnce)
{
    connect (true);
    addFiveRowsChoosingTwo (wizard, images);

    RecordingWizardListener bystanderListener;
    // Shares the engine but holds another serial, so it shows whether the reports of the first
    // wizard's run leak into it.
    TestWizard bystander { &engine, &bystanderListener };
    bystander.serial = "VRK00007";
    bystander.addImageRow ("", *images[0], "Other", false);

    const auto started = juce::Time::getMillisecondCounter();
    startRun();
    // With the instrument already in its bootloader, row 0 is in Sending when uploadNextImage
    // returns, before any engine tick.
    EXPECT_THAT (statusesOf (wizard), ElementsAreArray ({ 3, 0, 1, 0, 0 }));
    ASSERT_TRUE (tickUntilSettled());

    // The closing "RUN" is not awaited: nothing answers it.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 2000u);

    EXPECT_FALSE (wizard.uploadFailed);
    EXPECT_THAT (statusesOf (wizard), ElementsAreArray ({ 5, 0, 5, 0, 0 }));
    EXPECT_EQ (wizard.finishedCalls, 1);

    const auto files = instrument->receivedFiles();
    ASSERT_EQ (files.size(), 4u);   // header and image of row 0, then of row 2

    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_TRUE (files[i].complete) << "file " << i;

    // Headers and images alternate, so the images of rows 0 and 2 are files 1 and 3.
    EXPECT_EQ (files[1].bytes, images[0]->bytes);
    EXPECT_EQ (files[3].bytes, images[2]->bytes);
    // Each image is announced with its own READY, while the single RUN comes after the last one.
    EXPECT_THAT (uploadRequests(), ElementsAreArray ({ juce::String ("READY"), juce::String ("READY"), juce::String ("RUN") }));

    // Reports of this run never reach a wizard that holds another instrument.
    EXPECT_EQ (bystander.rows[0]->status, ImageRow::Queued);
    EXPECT_EQ (bystanderListener.calls(), 0);
}

TEST_F (WizardUpload, ARunWithNothingChosenStartsTheInstrumentsFirmwareAtOnce)
{
    for (bool inBootloader : { true, false })
    {
        SCOPED_TRACE (inBootloader ? "in its bootloader" : "running its firmware");
        connect (inBootloader);
        addFiveRowsChoosingTwo (wizard, images);

        for (auto* row : wizard.rows)
            row->choice = 1;

        // Taken after connect, so the difference below is due to the empty run alone.
        const auto connections = wizard.connections;
        startRun();

        // The run is over when uploadNextImage returns; no engine tick was needed.
        EXPECT_EQ (wizard.currentRow, -1);
        EXPECT_THAT (statusesOf (wizard), ElementsAreArray ({ 0, 0, 0, 0, 0 }));
        instrument->waitIdle();

        if (inBootloader)
        {
            // In its bootloader the instrument has to be told to run its firmware, and the wizard
            // is not connected again by this call.
            EXPECT_THAT (uploadRequests(), ElementsAreArray ({ juce::String ("RUN") }));
            EXPECT_EQ (wizard.connections, connections);
        }
        else
        {
            // The firmware is running already, so nothing is sent. The wizard gets the held device
            // announced once more instead.
            EXPECT_TRUE (uploadRequests().empty());
            EXPECT_EQ (wizard.connections, connections + 1);   // announced again
        }

        EXPECT_TRUE (imagesReceived().empty());

        instrument->unplug();
        wizard.rows.clear();
        ASSERT_TRUE (scanUntil ([this] { return scanner.findDevice ("OSP00042") == nullptr; }));
        // Without this the wait in connect would be satisfied at once by the device of the pass
        // before.
        wizard.device = nullptr;
    }
}

TEST_F (WizardUpload, AnImageForAnInstrumentRunningItsFirmwareBeginsWithBoot)
{
    connect (false);
    addFiveRowsChoosingTwo (wizard, images);

    startRun();

    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Connecting);
    // The record is found through the device the wizard holds now. It keeps the image length while
    // the instrument reboots, and the countdown starts at rebootTicks. Row 2 still follows, so
    // restartAfter is false for this image.
    const auto& record = *engine.records[engine.findRecord (wizard.device)];
    EXPECT_EQ (record.stage, Midi::UpgradeManager::Connected);
    EXPECT_EQ (record.countdown, Midi::UpgradeManager::rebootTicks);
    EXPECT_EQ (record.imageLength, images[0]->getLength());
    EXPECT_FALSE (record.restartAfter);

    // The instrument restarts into its bootloader; its announcement there
    // begins the transfer.
    ASSERT_TRUE (scanUntil ([this] { return wizard.device != nullptr && wizard.device->isBootloader; }));
    EXPECT_EQ (wizard.rows[0]->status, ImageRow::Sending);
    ASSERT_TRUE (tickUntilSettled());

    EXPECT_EQ (wizard.finishedCalls, 1);
    EXPECT_THAT (statusesOf (wizard), ElementsAreArray ({ 5, 0, 5, 0, 0 }));
    // BOOT is needed only once: the instrument stays in its bootloader between the two images.
    EXPECT_THAT (uploadRequests(),
                 ElementsAreArray ({ juce::String ("BOOT"), juce::String ("READY"), juce::String ("READY"), juce::String ("RUN") }));
}

TEST_F (WizardUpload, RunAgainClearsTheHeldDevicesRecordAndHasItFoundAfresh)
{
    for (bool holdsDevice : { true, false })
    {
        SCOPED_TRACE (holdsDevice ? "holding the device" : "without a device");
        connect (false);
        // Keeps its own pointer to the device, because the second pass takes it away from the
        // wizard.
        auto* scanned = wizard.device;
        auto& record = *engine.records[engine.findRecord (scanned)];
        // Puts the record by hand into the state of an upload under way. The 17 is just a value
        // other than zero, so the checks can tell a cleared record from an untouched one.
        record.stage = Midi::UpgradeManager::Connected;
        record.countdown = 17;
        engine.rememberedSerial = "OSP00042";

        if (! holdsDevice)
            wizard.device = nullptr;

        const auto resets = wizard.resetCalls;
        wizard.restartWizard();

        // Only the record of the held device is cleared. Without a device the record keeps its
        // stage, device and countdown, while the remembered serial and the wizard's own serial are
        // reset in both cases.
        EXPECT_EQ (record.stage, holdsDevice ? Midi::UpgradeManager::Idle : Midi::UpgradeManager::Connected);
        EXPECT_EQ (record.device, holdsDevice ? nullptr : scanned);
        EXPECT_EQ (record.countdown, holdsDevice ? 0 : 17);
        EXPECT_EQ (scanned->gone, holdsDevice);
        EXPECT_TRUE (engine.rememberedSerial.isEmpty());
        EXPECT_EQ (wizard.resetCalls, resets + 1);
        EXPECT_EQ (wizard.serial, wizard.noSerial);

        // In the second pass restartWizard left the made-up upload in place, so it is taken back
        // before scanning goes on.
        record.stage = Midi::UpgradeManager::Idle;
        record.countdown = 0;
        instrument->unplug();
        ASSERT_TRUE (scanUntil ([this] { return scanner.findDevice ("OSP00042") == nullptr; }));
    }
}

TEST_F (WizardUpload, AnImageEndedAfterAnErrorLeavesTheRunInTheError)
{
    connect (true);
    addFiveRowsChoosingTwo (wizard, images);
    // The row points at the image, so the new size counts although the row was added before: 1344
    // bytes are sent where 200 were planned.
    images[0]->bytes.resize (112 * 12);   // sent in one tick, ended at the next

    startRun();
    engine.timerCallback();
    instrument->waitIdle();
    // All data is out, but the end of the file is reported only at the next tick. That leaves room
    // to set the fault in between.
    ASSERT_EQ (wizard.currentRow, 0);

    // The next row's header is refused from inside the Completed report.
    instrument->faults().readyAnsweredByAck = true;
    // This tick reports row 0 as Completed. While handling that report the wizard moves to row 2,
    // whose READY is refused, so the error arrives before the Completed report has been dealt
    // with. What remains of that handling must not undo the error.
    engine.timerCallback();

    EXPECT_TRUE (wizard.uploadFailed);
    EXPECT_EQ (wizard.errorLines[0], juce::String ("The synth is not accepting the upgrade."));
    EXPECT_EQ (wizard.currentRow, 2);
    // Row 0 counts as done, while row 2 is current but never got beyond Queued.
    EXPECT_THAT (statusesOf (wizard), ElementsAreArray ({ 5, 0, 1, 0, 0 }));
    EXPECT_EQ (wizard.finishedCalls, 0);
    EXPECT_EQ (listener.changes, 1);
}

class WizardUploadWithShortWaits : public WizardUpload
{
protected:
    WizardUploadWithShortWaits() : WizardUpload (shortWaits()) {}

    // Static, because it is called to build the argument of the base class constructor, before
    // this object exists. It starts from the default waits and changes only three of them.
    static Midi::UpgradeManager::Timeouts shortWaits()
    {
        Midi::UpgradeManager::Timeouts waits;
        waits.afterHeader = 20;
        waits.reply = 300;
        waits.afterReadyExtra = 20;
        return waits;
    }
};

TEST_F (WizardUploadWithShortWaits, AnUnansweredPacketEndsTheRunThoughTheEngineFinishesTheFile)
{
    connect (true);
    addFiveRowsChoosingTwo (wizard, images);
    instrument->faults().silentAtPacket = 1;

    startRun();
    // Returns as soon as the error shows, with the engine still in the middle of the file.
    ASSERT_TRUE (tickUntilSettled());
    ASSERT_TRUE (wizard.uploadFailed);
    // Remembered at the moment of failure, to show that the packets sent afterwards no longer move
    // the progress.
    const auto progress = wizard.rows[0]->progress;

    // The engine sends the rest of the image and reports Completed.
    const auto& record = *engine.records[0];

    for (int tick = 0; tick < 20 && record.stage != Midi::UpgradeManager::Completed; ++tick)
    {
        engine.timerCallback();
        instrument->waitIdle();
    }

    ASSERT_EQ (record.stage, Midi::UpgradeManager::Completed);

    EXPECT_EQ (wizard.errorLines[0], juce::String ("Could not re-establish a connection to the synth."));
    EXPECT_EQ (wizard.device, nullptr);
    EXPECT_EQ (wizard.currentRow, 0);
    EXPECT_THAT (statusesOf (wizard), ElementsAreArray ({ 3, 0, 1, 0, 0 }));
    EXPECT_FLOAT_EQ (wizard.rows[0]->progress, progress);
    EXPECT_EQ (wizard.finishedCalls, 0);
    EXPECT_EQ (listener.changes, 1);
    // The engine completes the file of row 0, but row 2 is not begun: there is no second image, no
    // second READY and no closing RUN.
    EXPECT_EQ (imagesReceived().size(), 1u);
    EXPECT_THAT (uploadRequests(), ElementsAreArray ({ juce::String ("READY") }));
}
