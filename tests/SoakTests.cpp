// Many seeded sessions of the main component against a simulated instrument
// that misbehaves in ways drawn at random: silences, NAKs, an early
// end-of-file, WAIT and CANCEL, vanishing at a packet or while rebooting,
// coming back late or never, slow, corrupted and interleaved messages, an
// instrument of the other model or another of the same model plugged in
// during the uploads. The simulated user declines some rows with their choice
// boxes and starts the uploads. The
// test is the message thread and drives every scan and engine tick itself,
// running the message loop between them; after each session it checks what
// must hold whatever happened.
//
//   ORVEL_SOAK_SESSIONS=2000 ORVEL_SOAK_SEED=1 build/plain/tests/orvel_tests --gtest_filter='Soak*'

#include "support/InstrumentFileDump.h"
#include "support/SimulatedInstrument.h"
#include "ui/MainComponent.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>

namespace
{
using Engine = Midi::UpgradeManager;

int environmentNumber (const char* name, int fallback)
{
    const char* value = std::getenv (name);
    return value != nullptr && *value != 0 ? std::atoi (value) : fallback;
}

/** Between the session's wizard and the main component: passes every call
    on, and writes down in order each error the wizard enters and each run it
    finishes (both ask for wizardChanged). Records on the message thread. */
struct StateLog : WizardBase::Listener
{
    StateLog (ModelWizard& observed, WizardBase::Listener& screen) : wizard (observed), next (screen) {}

    void wizardChanged() override
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
            noteState();

        next.wizardChanged();
    }

    void wizardRepaintNeeded (bool updateControls) override { next.wizardRepaintNeeded (updateControls); }
    void removeChoiceBoxes (WizardBase& asking) override { next.removeChoiceBoxes (asking); }

    int addChoiceBox (WizardBase& asking, const juce::StringArray& options, int x, int y) override
    {
        return next.addChoiceBox (asking, options, x, y);
    }

    void noteState()
    {
        int state;
        {
            const juce::ScopedLock sl (wizard.lock);
            state = wizard.state;
        }

        if (state == lastState)
            return;

        lastState = state;

        if (state == wizard.model.errorState)
            events.push_back ("error: " + wizard.errorLines[0]);
        else if (state == ModelWizard::uploadsDoneState)
            events.push_back ("finished");
    }

    ModelWizard& wizard;
    WizardBase::Listener& next;
    int lastState = ModelWizard::connectState;
    std::vector<juce::String> events;
};

/** Which faults a session drew, by name, and where. */
struct DrawnFaults
{
    std::vector<juce::String> names;

    // No run may end as if every image had arrived.
    bool mustFail = false;

    // The instrument may end a file early: what it holds is a prefix.
    bool endsFilesEarly = false;

    int replugAtStep = -1;        // plugs a vanished instrument back in

    // Steps from the start of the uploads at which the instrument of the
    // other model, and another of the same model, are plugged in.
    int otherModelPlugAtStep = -1;
    int sameModelPlugAtStep = -1;
    std::vector<int> junkAtSteps; // the instrument sends noise or a corrupted reply
};

/** The models' images and what tells them apart for a session. */
struct ModelChoice
{
    bool varkolian;
    juce::String deviceId, portName, serial, hardware;
};

/** An instrument of the model not chosen, running its firmware. */
InstrumentSettings otherModel (bool chosenIsVarkolian)
{
    InstrumentSettings other;
    other.deviceId = chosenIsVarkolian ? "osprin" : "varkolin";
    other.portName = chosenIsVarkolian ? "Orvel Osprin" : "Orvel Varkolian";
    other.serial = "OTHER001";
    other.hardware = chosenIsVarkolian ? "1" : "2";
    return other;
}

/** Another instrument of the chosen model, with a serial of its own and
    every image older than the carried one, running its firmware. */
InstrumentSettings sameModel (const InstrumentSettings& chosen)
{
    auto same = chosen;
    same.serial = "SAME0002";
    same.startInBootloader = false;

    for (auto& [key, version] : same.versions)
        version = "0.01 (01 Jan 2020)";

    return same;
}

/** One session: the main component on virtual ports with the instrument
    (and maybe a second one), as the application runs it. */
struct Session
{
    Session (const ModelChoice& chosen, const InstrumentSettings& settings, Engine::Timeouts waits)
        : model (chosen),
          main (std::make_unique<MainComponent> (bus, waits)),
          log (modelWizard(), *main),
          instrument (bus, settings)
    {
        for (auto* wizard : { (ModelWizard*) &main->varkolianWizard, (ModelWizard*) &main->osprinWizard })
            wizard->exitApplication = [] {};

        modelWizard().listener = &log;
    }

    ~Session() { close(); }

    /** The wizard of the session's model. */
    ModelWizard& modelWizard()
    {
        if (model.varkolian)
            return main->varkolianWizard;
        return main->osprinWizard;
    }

    const std::vector<juce::String>& events() const { return log.events; }

    int state()
    {
        auto& wizard = modelWizard();
        const juce::ScopedLock sl (wizard.lock);
        return wizard.state;
    }

    /** One scan and one engine tick, once the instrument had a moment; at
        every few steps the message loop, with the choice boxes'
        notifications and the main component's refresh. A list built during
        the uploads is thus heard from well within the image being sent, and
        the loop's millisecond is not spent at every step. */
    void step()
    {
        instrument.waitIdle (stepWaitMs);

        for (auto* extra : { otherModelInstrument.get(), sameModelInstrument.get() })
            if (extra != nullptr)
                extra->waitIdle (stepWaitMs);

        bus.waitUntilDelivered();
        main->midiScanner.timerCallback();
        main->upgradeManager.timerCallback();

        if (++steps % stepsPerMessageLoop == 0)
            runMessageLoop (1);
    }

    static void runMessageLoop (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    /** The window closes: the main component stops the scans and its inputs,
        then its wizards and the engine go. */
    void close()
    {
        if (closed)
            return;

        closed = true;
        main.reset();
    }

    static constexpr int stepWaitMs = 4;
    static constexpr int stepsPerMessageLoop = 4;

    const ModelChoice model;
    VirtualMidiPorts bus;
    std::unique_ptr<MainComponent> main;
    StateLog log;
    SimulatedInstrument instrument;
    std::unique_ptr<SimulatedInstrument> otherModelInstrument, sameModelInstrument;
    int steps = 0;
    bool closed = false;
};

/** The carried images of a model, in their wizard's upload order, with the
    instrument's INFO key for each. */
struct CarriedImages
{
    OsprinWizard osprin { nullptr, nullptr };
    VarkolianWizard varkolian { nullptr, nullptr };

    std::vector<std::pair<const Firmware*, char>> of (bool isVarkolian)
    {
        if (isVarkolian)
            return { { &varkolian.bootloaderImage, 'b' }, { &varkolian.mainImage, 'm' } };

        return { { &osprin.bootloaderImage, 'b' }, { &osprin.wavetablesImage, 'w' }, { &osprin.mainImage, 'm' },
                 { &osprin.keyScannerImage, 'k' }, { &osprin.surfaceImage, 's' } };
    }

    /** The carried image whose header text this is, or null. */
    const Firmware* withHeader (const std::vector<juce::uint8>& header)
    {
        for (bool isVarkolian : { false, true })
            for (auto& [image, key] : of (isVarkolian))
                if (header == std::vector<juce::uint8> (image->getHeader(), image->getHeader() + image->getHeaderLength()))
                    return image;

        return nullptr;
    }

    /** A carried image's short name, such as "Osprin w". */
    juce::String labelOf (const Firmware* image)
    {
        for (bool isVarkolian : { false, true })
            for (auto& [carriedImage, key] : of (isVarkolian))
                if (carriedImage == image)
                    return juce::String (isVarkolian ? "Varkolian " : "Osprin ") + key;

        return "no carried image";
    }
};

struct Figures
{
    int sessions = 0;
    std::map<juce::String, int> faults;
    std::map<juce::String, int> outcomes;

    void print() const
    {
        std::printf ("[ soak     ] %d sessions\n[ soak     ] faults drawn:", sessions);
        for (auto& [name, count] : faults)
            std::printf (" %s %d,", name.toRawUTF8(), count);
        std::printf ("\n[ soak     ] outcomes:");
        for (auto& [name, count] : outcomes)
            std::printf (" %s %d,", name.toRawUTF8(), count);
        std::printf ("\n");
    }
};

class Soak : public ::testing::Test
{
protected:
    static constexpr int connectSteps = 300;
    static constexpr int runSteps = 4000;
    static constexpr int settleSteps = 12;

    /** Short waits: the simulated instrument answers within a millisecond or
        two, and a silence costs the session the whole wait. */
    static Engine::Timeouts soakTimeouts()
    {
        Engine::Timeouts t;
        t.afterHeader = 20;
        t.reply = 100;
        t.afterReadyExtra = 20;
        return t;
    }

    ModelChoice chooseModel (juce::Random& random)
    {
        if (random.nextBool())
            return { true, "varkolin", "Orvel Varkolian", "VRK00007", "2" };

        return { false, "osprin", "Orvel Osprin", "OSP00042", "1" };
    }

    /** Versions that make some rows newer and leave the others as carried.
        The Osprin's three large images are offered only now and then, to keep
        the sessions short. At least one row is always offered. */
    std::map<char, juce::String> chooseVersions (juce::Random& random, bool varkolian)
    {
        std::map<char, juce::String> versions;
        bool anyNewer = false;

        for (auto& [image, key] : carried.of (varkolian))
        {
            const bool large = image->getLength() > 100000 || (! varkolian && key == 'b');
            const bool older = random.nextInt (100) < (large ? 30 : 60);
            versions[key] = older ? juce::String ("0.01 (01 Jan 2020)") : juce::String (image->getVersion());
            anyNewer = anyNewer || older;
        }

        if (! anyNewer)
            versions[varkolian ? 'm' : 'k'] = "0.01 (01 Jan 2020)";

        return versions;
    }

    DrawnFaults drawFaults (juce::Random& random, InstrumentFaults& f, int packetsOfSmallestImage)
    {
        DrawnFaults drawn;
        const int count = random.nextInt (3);   // 0, 1 or 2 faults
        const auto packet = [&] { return random.nextInt (juce::jmax (1, packetsOfSmallestImage)); };

        // Each is plugged in once at most, most often during the first image.
        const auto plugOtherModel = [&] {
            if (drawn.otherModelPlugAtStep >= 0)
                return;
            drawn.names.push_back ("the other model");
            drawn.otherModelPlugAtStep = random.nextInt (40);
        };
        const auto plugSameModel = [&] {
            if (drawn.sameModelPlugAtStep >= 0)
                return;
            drawn.names.push_back ("another of the model");
            drawn.sameModelPlugAtStep = random.nextInt (60);
        };

        for (int i = 0; i < count; ++i)
        {
            switch (random.nextInt (16))
            {
                case 0:  drawn.names.push_back ("silent after header packet"); f.silentAfterHeaderPacket = true; break;
                case 1:  drawn.names.push_back ("silent after READY"); f.silentAfterReady = true; break;
                case 2:  drawn.names.push_back ("READY answered by ACK"); f.readyAnsweredByAck = true; break;
                case 3:  drawn.names.push_back ("silent at a packet"); f.silentAtPacket = packet(); break;
                case 4:  drawn.names.push_back ("NAK every packet"); f.nakAllPackets = true; break;
                case 5:  drawn.names.push_back ("early end-of-file"); f.endOfFileAtPacket = packet(); drawn.endsFilesEarly = true; break;
                case 6:  drawn.names.push_back ("WAIT"); f.waitAtPacket = packet(); break;
                case 7:  drawn.names.push_back ("CANCEL"); f.cancelAtPacket = packet(); break;
                case 8:
                    drawn.names.push_back ("vanish at a packet");
                    f.vanishAtPacket = packet();
                    if (random.nextBool())
                        drawn.replugAtStep = 20 + random.nextInt (400);
                    break;
                case 9:
                    drawn.names.push_back ("vanish while rebooting");
                    f.vanishWhileRebooting = true;
                    if (random.nextBool())
                        drawn.replugAtStep = 20 + random.nextInt (400);
                    break;
                case 10: drawn.names.push_back ("back late"); f.comeBackDelayMs = 100 + random.nextInt (2000); break;
                case 11: drawn.names.push_back ("slow replies"); f.replyDelayMs = random.nextInt (120); break;
                case 12: drawn.names.push_back ("corrupted replies"); f.corruptReplies = true; break;
                case 13:
                    drawn.names.push_back ("interleaved messages");
                    f.noiseAroundReplies = true;
                    for (int j = 0; j < 6; ++j)
                        drawn.junkAtSteps.push_back (random.nextInt (200));
                    break;
                case 14: plugSameModel(); break;
                default: plugOtherModel(); break;
            }
        }

        // Other instruments, also in sessions with no other fault: the other
        // model's wizard builds a list of its own behind the run, and the
        // run's wizard must keep to the instrument it runs.
        if (drawn.otherModelPlugAtStep < 0 && random.nextInt (4) == 0)
            plugOtherModel();

        if (drawn.sameModelPlugAtStep < 0 && random.nextInt (6) == 0)
            plugSameModel();

        drawn.mustFail = failsTheTransfer (f);
        return drawn;
    }

    /** Whether the instrument, so faulty, fails every run: it answers "READY"
        wrongly or not at all, ignores or refuses a packet before any early
        end-of-file, or sends every handshake to the wrong device. The
        instrument's own order decides a packet with two faults: vanishing and
        silence before end-of-file, end-of-file before WAIT and CANCEL. */
    static bool failsTheTransfer (const InstrumentFaults& f)
    {
        const auto before = [&] (int packet, bool evenAtTheEnd)
        {
            return packet >= 0
                   && (f.endOfFileAtPacket < 0 || packet < f.endOfFileAtPacket || (evenAtTheEnd && packet == f.endOfFileAtPacket));
        };

        return f.silentAfterReady || f.readyAnsweredByAck || f.corruptReplies || before (f.vanishAtPacket, true)
               || before (f.silentAtPacket, true) || before (f.waitAtPacket, false) || before (f.cancelAtPacket, false);
    }

    /** A message a bad cable or a confused instrument might add: a note, a
        handshake for no one, a corrupted handshake or packet, a random
        system-exclusive message. */
    static juce::MidiMessage junk (juce::Random& random)
    {
        switch (random.nextInt (5))
        {
            case 0:  return juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);
            case 1:  return InstrumentDump::toMessage (InstrumentDump::handshake (0x00, 0x7F, random.nextInt (128)));
            case 2:  return InstrumentDump::toMessage (InstrumentDump::handshake (0x05, 0x7B, 0));
            case 3:
            {
                const juce::uint8 data[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
                auto packet = InstrumentDump::dataPacket (0x00, random.nextInt (128), data, (int) std::size (data));
                packet[packet.size() - 2] ^= 0x10;
                return InstrumentDump::toMessage (packet);
            }
            default:
            {
                std::vector<juce::uint8> body ((size_t) random.nextInt (20));
                for (auto& b : body)
                    b = (juce::uint8) random.nextInt (128);
                return juce::MidiMessage::createSysExMessage (body.data(), (int) body.size());
            }
        }
    }

    void runSession (juce::int64 seed)
    {
        juce::Random random (seed);
        const auto model = chooseModel (random);

        InstrumentSettings settings;
        settings.deviceId = model.deviceId;
        settings.portName = model.portName;
        settings.serial = model.serial;
        settings.hardware = model.hardware;
        settings.versions = chooseVersions (random, model.varkolian);
        settings.startInBootloader = random.nextInt (10) == 0;
        settings.rebootDelayMs = 2 + random.nextInt (20);

        // The fault's packet is one that every image of the run has.
        int smallest = std::numeric_limits<int>::max();
        for (auto& [image, key] : carried.of (model.varkolian))
            smallest = juce::jmin (smallest, (image->getLength() + 111) / 112);

        Session session (model, settings, soakTimeouts());
        auto drawn = drawFaults (random, session.instrument.faults(), smallest);

        for (auto& name : drawn.names)
            ++figures.faults[name];

        const auto trace = "seed " + juce::String (seed) + (model.varkolian ? ", Varkolian" : ", Osprin")
                           + ", faults: " + juce::StringArray (drawn.names.data(), (int) drawn.names.size()).joinIntoString ("; ");
        SCOPED_TRACE (trace);

        session.instrument.plugIn();

        if (drawn.otherModelPlugAtStep >= 0)
            session.otherModelInstrument = std::make_unique<SimulatedInstrument> (session.bus, otherModel (model.varkolian));

        if (drawn.sameModelPlugAtStep >= 0)
            session.sameModelInstrument = std::make_unique<SimulatedInstrument> (session.bus, sameModel (settings));

        int uploadsStartStep = -1;

        auto driveUntil = [&] (const std::function<bool()>& done, int steps, int& stepCounter)
        {
            for (int i = 0; i < steps && ! done(); ++i, ++stepCounter)
            {
                for (auto [extra, at] : { std::pair { session.otherModelInstrument.get(), drawn.otherModelPlugAtStep },
                                          std::pair { session.sameModelInstrument.get(), drawn.sameModelPlugAtStep } })
                    if (extra != nullptr && uploadsStartStep >= 0 && stepCounter == uploadsStartStep + at)
                        extra->plugIn();

                if (stepCounter == drawn.replugAtStep && ! session.instrument.isPluggedIn())
                    session.instrument.plugIn();

                for (auto at : drawn.junkAtSteps)
                    if (at == stepCounter && session.instrument.isPluggedIn())
                        session.instrument.sendRaw (junk (random));

                session.step();
            }

            return done();
        };

        auto& main = *session.main;
        auto& wizard = session.modelWizard();
        const int errorState = wizard.model.errorState;
        int stepCounter = 0;

        if (! driveUntil ([&] { return session.state() == ModelWizard::firmwareListState; }, connectSteps, stepCounter))
        {
            ++figures.outcomes["never connected"];
            ADD_FAILURE() << "the wizard never showed its firmware list";
            return;
        }

        const auto chosen = chooseWithTheBoxes (random, session);
        if (chosen.empty())
            return;   // reported: the boxes on show did not offer the rows

        main.timerCallback();
        ASSERT_TRUE (main.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        uploadsStartStep = stepCounter;

        // The run queued the images chosen, and no other.
        std::vector<juce::String> queued;
        for (int i = 0; i < wizard.rows.size(); ++i)
            if (wizard.rows[i]->status != ImageRow::NotToUpload)
                queued.push_back (carried.labelOf (carried.of (model.varkolian)[(size_t) i].first));
        EXPECT_EQ (queued, chosen);

        const auto settled = [&] {
            const auto s = session.state();
            return s == ModelWizard::uploadsDoneState || s == errorState;
        };

        const bool ended = driveUntil (settled, runSteps, stepCounter);

        // Late reports, a return after all, another instrument: none may turn
        // the outcome round.
        driveUntil ([] { return false; }, settleSteps, stepCounter);

        const int finalState = session.state();
        const auto& events = session.events();
        const auto firstError = std::find_if (events.begin(), events.end(), [] (auto& e) { return e.startsWith ("error"); });
        const bool errorShown = firstError != events.end();
        EXPECT_EQ (std::find (firstError, events.end(), "finished"), events.end()) << "finished after an error";

        if (! ended)
        {
            ++figures.outcomes["still running"];
            ADD_FAILURE() << "the run neither finished nor failed; state " << finalState;
        }
        else if (finalState == ModelWizard::uploadsDoneState)
        {
            ++figures.outcomes["uploads done"];
            EXPECT_FALSE (errorShown) << "uploads done after an error";
            EXPECT_FALSE (drawn.mustFail) << "uploads done although the instrument failed the transfer";
            EXPECT_EQ (std::count (events.begin(), events.end(), "finished"), 1);
        }
        else
        {
            ++figures.outcomes["error"];
            EXPECT_EQ (finalState, errorState);

            // On show, whatever else was plugged in meanwhile.
            main.timerCallback();
            EXPECT_EQ (&main.getActiveWizard(), &wizard) << "the run's error is not on show";
            EXPECT_TRUE (main.primaryButton.isVisible());
            EXPECT_EQ (main.primaryButton.getText(), "Exit");
            EXPECT_FALSE (main.secondaryButton.isVisible());
        }

        checkReceivedImages (session.instrument, drawn, finalState == ModelWizard::uploadsDoneState, chosen);

        // Nobody chose the other instruments: the scanner asked them who they
        // are, and nothing else reached them but, for a Varkolian whose wizard
        // showed its list behind the run, the command that leaves pitch
        // calibration.
        if (auto* other = session.otherModelInstrument.get())
        {
            auto traffic = other->upgradeTraffic();
            traffic.erase (std::remove (traffic.begin(), traffic.end(), "maker command 01 00 00: 1"), traffic.end());
            EXPECT_THAT (traffic, ::testing::IsEmpty()) << "the instrument of the other model";
        }

        if (auto* same = session.sameModelInstrument.get())
        {
            EXPECT_THAT (same->upgradeTraffic(), ::testing::IsEmpty()) << "another instrument of the model";
        }

        // Only the boxes of the wizard on show are on show.
        main.timerCallback();
        for (auto* box : main.choiceBoxes)
            EXPECT_EQ (box->isVisible(), &box->owner == &main.getActiveWizard());

        // Nothing reaches an instrument once the window has closed.
        const auto sentBeforeClose = session.instrument.receivedMessages().size();
        session.close();
        session.instrument.waitIdle (200);
        EXPECT_EQ (session.instrument.receivedMessages().size(), sentBeforeClose);
    }

    /** The user's choices with the boxes on show: each row offering
        "Upgrade" is declined at random, the two images of over 100 KB more
        often than the others, but never all of them. Returns the images the
        run is to send, in upload order: the rows kept, and the main firmware
        after a bootloader updater kept. */
    std::vector<juce::String> chooseWithTheBoxes (juce::Random& random, Session& session)
    {
        auto& main = *session.main;
        auto& wizard = session.modelWizard();
        const auto images = carried.of (session.model.varkolian);

        // The new boxes' own first-option notifications, then the refresh
        // that shows them.
        Session::runMessageLoop (5);
        main.timerCallback();

        std::vector<juce::ComboBox*> boxes;
        for (auto* box : main.choiceBoxes)
            if (box->isVisible())
                boxes.push_back (box);

        if (boxes.size() != images.size() || wizard.rows.size() != (int) images.size())
        {
            ADD_FAILURE() << boxes.size() << " boxes on show for " << wizard.rows.size() << " rows";
            return {};
        }

        std::vector<size_t> offered;
        for (size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i]->getItemText (0) == "Upgrade")
                offered.push_back (i);

        EXPECT_FALSE (offered.empty());
        std::vector<bool> declined (boxes.size(), false);
        const auto kept = offered.empty() ? 0 : offered[(size_t) random.nextInt ((int) offered.size())];
        int keptCount = (int) offered.size();

        for (auto i : offered)
        {
            const bool large = images[i].first->getLength() > 100000;

            if (i != kept && random.nextInt (4) < (large ? 3 : 2))
            {
                declined[i] = true;
                --keptCount;
                boxes[i]->setSelectedItemIndex (1, juce::sendNotificationAsync);   // "Do not upgrade"
            }
        }

        Session::runMessageLoop (5);
        main.timerCallback();
        EXPECT_EQ (main.primaryButton.getText(), keptCount == 1 ? juce::String ("Start upgrade")
                                                                : "Start upgrades (" + juce::String (keptCount) + ")");

        const auto isKept = [&] (size_t i) {
            return std::find (offered.begin(), offered.end(), i) != offered.end() && ! declined[i];
        };

        std::vector<juce::String> toSend;
        for (size_t i = 0; i < images.size(); ++i)
            if (isKept (i) || (images[i].second == 'm' && isKept (0)))
                toSend.push_back (carried.labelOf (images[i].first));

        return toSend;
    }

    /** Every image the instrument took is one the user chose (or the main
        firmware that a chosen bootloader updater brings), and the carried
        one or the start of it when the instrument ended it early or the run
        was cut off. After a run that finished, the instrument took exactly
        the images chosen, in their order, and each whole. */
    void checkReceivedImages (SimulatedInstrument& instrument, const DrawnFaults& drawn, bool finished,
                              const std::vector<juce::String>& chosen)
    {
        const auto files = instrument.receivedFiles();
        std::vector<juce::String> sent;
        bool allWhole = true;

        for (size_t i = 0; i + 1 < files.size(); ++i)
        {
            const auto& header = files[i];
            const auto& image = files[i + 1];

            if (header.type != "TEXT" || image.type != "BIN ")
                continue;

            const auto* carriedImage = carried.withHeader (header.bytes);
            ASSERT_NE (carriedImage, nullptr) << "a header the program does not carry";
            EXPECT_EQ (image.name, "IMAGE");
            EXPECT_EQ (image.declaredLength, carriedImage->getLength());
            ASSERT_LE (image.bytes.size(), (size_t) carriedImage->getLength());
            EXPECT_TRUE (std::equal (image.bytes.begin(), image.bytes.end(), carriedImage->getData()))
                << "image bytes differ from the carried image";

            const auto label = carried.labelOf (carriedImage);
            EXPECT_TRUE (std::find (chosen.begin(), chosen.end(), label) != chosen.end())
                << "an image that was not chosen was sent: " << label;
            sent.push_back (label);
            allWhole = allWhole && image.complete;
        }

        if (! finished)
            return;

        EXPECT_EQ (sent, chosen);

        if (! drawn.endsFilesEarly)
        {
            EXPECT_TRUE (allWhole) << "a chosen image did not arrive whole";
        }
    }

    CarriedImages carried;
    static inline Figures figures;
};

TEST_F (Soak, EverySessionEndsDoneWithExactlyTheChosenImagesOrInItsErrorWithExit)
{
    const int sessions = environmentNumber ("ORVEL_SOAK_SESSIONS", 150);
    const juce::int64 firstSeed = environmentNumber ("ORVEL_SOAK_SEED", 1);

    for (int i = 0; i < sessions && ! HasFatalFailure(); ++i)
    {
        runSession (firstSeed + i);
        ++figures.sessions;
    }

    figures.print();
}
} // namespace

//==============================================================================
// What the sessions found, kept as plain cases.

TEST (SoakFindings, AnInstrumentOfTheOtherModelPluggedInDuringTheUploadsLeavesTheRunToFinish)
{
    // In its bootloader the Osprin takes the images one after another with no
    // restart between them, so the Varkolian is announced during the first
    // image's data and the run's later reports must still be heard.
    InstrumentSettings settings;
    settings.startInBootloader = true;
    Session session ({ false, "osprin", "Orvel Osprin", "OSP00042", "1" }, settings, {});
    session.instrument.plugIn();

    auto& wizard = session.modelWizard();
    for (int i = 0; i < 200 && session.state() != ModelWizard::firmwareListState; ++i)
        session.step();
    ASSERT_EQ (session.state(), ModelWizard::firmwareListState);
    Session::runMessageLoop (5);   // the boxes' first-option notifications

    for (auto* row : wizard.rows)
        row->choice = row->name == "Key scanner" || row->name == "Control surface" ? 0 : 1;
    wizard.updateUpgradeCount();
    ASSERT_EQ (wizard.numToUpgrade, 2);

    session.otherModelInstrument = std::make_unique<SimulatedInstrument> (session.bus, otherModel (false));
    session.otherModelInstrument->plugIn();
    wizard.primaryButtonClicked();

    for (int i = 0; i < 400 && session.state() == ModelWizard::uploadingState; ++i)
        session.step();

    EXPECT_EQ (session.state(), ModelWizard::uploadsDoneState);
    EXPECT_EQ (wizard.serial, "OSP00042");

    std::vector<juce::String> images;
    for (auto& file : session.instrument.receivedFiles())
        if (file.type == "BIN " && file.complete)
            images.push_back (juce::String (file.declaredLength));

    const auto& osprin = static_cast<OsprinWizard&> (wizard);
    EXPECT_EQ (images, (std::vector<juce::String> { juce::String (osprin.keyScannerImage.getLength()),
                                                    juce::String (osprin.surfaceImage.getLength()) }));
}
