/*
 * Pins down how a virtual MIDI bus behaves, so that other tests can build on it. Ports are added
 * and removed by identifier, opened as inputs or outputs, and fed with notes. What is sent to an
 * input port arrives later on a thread of the bus, so the tests call waitUntilDelivered before
 * they read what a callback stored. Outputs differ: their receiver runs inside the send, on the
 * sender's thread. Two tests delete an input while its callback runs, once from another thread and
 * once from the callback itself.
 */
#include "support/VirtualMidiPorts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

using ::testing::ElementsAre;

namespace
{
    std::vector<juce::String> namesOf (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        std::vector<juce::String> names;
        for (auto& device : devices)
            names.push_back (device.name);
        return names;
    }

    std::vector<juce::String> identifiersOf (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        std::vector<juce::String> identifiers;
        for (auto& device : devices)
            identifiers.push_back (device.identifier);
        return identifiers;
    }

    // The note number serves as the message's identity in the tests. The velocity must not be
    // zero, since a note-on with velocity zero counts as a note-off.
    juce::MidiMessage note (int number) { return juce::MidiMessage::noteOn (1, number, (juce::uint8) 100); }

    /** Collects what an input delivers, with the thread it came on. */
    struct Collector : Midi::PortSystem::InputCallback
    {
        void handleIncomingMidiMessage (Midi::PortSystem::Input* source, const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> guard (lock);
            notes.push_back (message.getNoteNumber());
            sources.push_back (source);
            threads.push_back (std::this_thread::get_id());
        }

        // Copies under the lock, so the caller can compare the result without holding it.
        std::vector<int> received() const
        {
            const std::lock_guard<std::mutex> guard (lock);
            return notes;
        }

        // Guarded by lock: the bus's delivery thread writes, the test thread reads.
        mutable std::mutex lock;
        std::vector<int> notes;
        std::vector<Midi::PortSystem::Input*> sources;
        std::vector<std::thread::id> threads;
    };
} // namespace

TEST (VirtualMidiPorts, ListsPortsInCreationOrderAndGivesEveryNewPortAFreshIdentifier)
{
    VirtualMidiPorts bus;
    auto first = bus.addInput ("Orvel Osprin");
    bus.addInput ("Other Synth");
    bus.addOutput ("Orvel Osprin", [] (const juce::MidiMessage&) {});

    EXPECT_THAT (namesOf (bus.getAvailableInputs()), ElementsAre ("Orvel Osprin", "Other Synth"));
    EXPECT_THAT (namesOf (bus.getAvailableOutputs()), ElementsAre ("Orvel Osprin"));

    bus.removePort (first);
    auto replugged = bus.addInput ("Orvel Osprin");

    EXPECT_THAT (namesOf (bus.getAvailableInputs()), ElementsAre ("Other Synth", "Orvel Osprin"));
    EXPECT_THAT (identifiersOf (bus.getAvailableInputs()), ::testing::Not (::testing::Contains (first)));
    EXPECT_NE (replugged, first);
    // A stale identifier is refused in the same way as one that never existed, although a port of
    // the same name is plugged in again.
    EXPECT_EQ (bus.openInput (first, nullptr), nullptr);
    EXPECT_EQ (bus.openInput ("no-such-port", nullptr), nullptr);
}

TEST (VirtualMidiPorts, FailsExactlyTheRequestedNumberOfOpens)
{
    VirtualMidiPorts bus;
    auto input = bus.addInput ("In");
    auto output = bus.addOutput ("Out", [] (const juce::MidiMessage&) {});
    Collector collector;

    // The input is to fail twice and the output, with no count given, once. So the third open of
    // the input and the second of the output succeed.
    bus.failOpening (input, 2);
    bus.failOpening (output);

    EXPECT_EQ (bus.openInput (input, &collector), nullptr);
    EXPECT_EQ (bus.openInput (input, &collector), nullptr);
    EXPECT_NE (bus.openInput (input, &collector), nullptr);
    EXPECT_EQ (bus.openOutput (output), nullptr);
    EXPECT_NE (bus.openOutput (output), nullptr);
}

TEST (VirtualMidiPorts, DeliversInOrderOnItsOwnThreadOnlyWhileTheInputIsStarted)
{
    VirtualMidiPorts bus;
    auto identifier = bus.addInput ("In");
    Collector collector;
    auto input = bus.openInput (identifier, &collector);

    bus.send (identifier, note (1));   // not started yet: dropped
    // Without this wait note 1 could still be pending when the input starts, and the outcome would
    // depend on timing.
    bus.waitUntilDelivered();
    input->start();
    for (int n = 2; n <= 40; ++n)
        bus.send (identifier, note (n));
    // Drains notes 2 to 40 before the stop, which would otherwise race with them.
    bus.waitUntilDelivered();
    input->stop();
    bus.send (identifier, note (41));
    bus.waitUntilDelivered();

    std::vector<int> expected;
    for (int n = 2; n <= 40; ++n)
        expected.push_back (n);
    EXPECT_EQ (collector.received(), expected);
    // These vectors are read without the lock: the bus is drained and the input stopped, so
    // nothing writes to them any more.
    for (size_t i = 0; i < collector.threads.size(); ++i)
    {
        EXPECT_NE (collector.threads[i], std::this_thread::get_id());
        EXPECT_EQ (collector.sources[i], input.get());
    }
}

TEST (VirtualMidiPorts, DropsMessagesForARemovedPortEvenThroughAnInputStillOpen)
{
    VirtualMidiPorts bus;
    auto identifier = bus.addInput ("In");
    Collector collector;
    auto input = bus.openInput (identifier, &collector);
    input->start();

    bus.removePort (identifier);
    bus.send (identifier, note (5));
    bus.waitUntilDelivered();

    EXPECT_TRUE (collector.received().empty());
}

TEST (VirtualMidiPorts, DeletingAnInputWaitsForTheDeliveryInProgressAndEndsDeliveries)
{
    VirtualMidiPorts bus;
    auto identifier = bus.addInput ("In");

    // Holds the delivery thread inside the callback until the test signals release. The five
    // second limit keeps a failing test from hanging, and callbackFinished is set last, so it
    // proves that the callback ran to its end.
    struct Blocking : Midi::PortSystem::InputCallback
    {
        void handleIncomingMidiMessage (Midi::PortSystem::Input*, const juce::MidiMessage&) override
        {
            ++calls;
            entered.signal();
            release.wait (5000);
            callbackFinished = true;
        }

        juce::WaitableEvent entered, release;
        std::atomic<int> calls { 0 };
        std::atomic<bool> callbackFinished { false };
    } blocking;

    auto input = bus.openInput (identifier, &blocking);
    input->start();
    bus.send (identifier, note (1));
    // Waits behind the blocked first note. It must be dropped once the input is gone, which is why
    // calls ends at 1.
    bus.send (identifier, note (2));
    ASSERT_TRUE (blocking.entered.wait (5000));

    std::atomic<bool> deleted { false };
    std::atomic<bool> finishedWhenDeleted { false };
    std::thread deleter ([&] {
        input.reset();
        // Sampled directly after the reset returns, so it tells whether the destructor waited for
        // the callback to finish.
        finishedWhenDeleted = blocking.callbackFinished.load();
        deleted = true;
    });

    // A destructor that does not wait returns within this pause.
    juce::Thread::sleep (50);
    EXPECT_FALSE (deleted);
    blocking.release.signal();
    deleter.join();
    bus.waitUntilDelivered();

    EXPECT_TRUE (finishedWhenDeleted);
    EXPECT_EQ (blocking.calls, 1);
}

TEST (VirtualMidiPorts, AnInputDeletedFromItsOwnCallbackDoesNotDeadlock)
{
    VirtualMidiPorts bus;
    auto identifier = bus.addInput ("In");

    // Owns the input that calls it. A destructor that waited for the running callback here would
    // wait for its own thread.
    struct SelfDeleting : Midi::PortSystem::InputCallback
    {
        void handleIncomingMidiMessage (Midi::PortSystem::Input*, const juce::MidiMessage&) override
        {
            ++calls;
            input.reset();
        }

        std::unique_ptr<Midi::PortSystem::Input> input;
        int calls = 0;   // written on the delivery thread, read after waitUntilDelivered
    } selfDeleting;

    selfDeleting.input = bus.openInput (identifier, &selfDeleting);
    // Started only after the pointer is stored, so the callback finds an input to reset.
    selfDeleting.input->start();
    bus.send (identifier, note (1));
    bus.send (identifier, note (2));
    bus.waitUntilDelivered();

    EXPECT_EQ (selfDeleting.calls, 1);
}

TEST (VirtualMidiPorts, OutputsHandMessagesToTheReceiverInsideTheSendAndNothingOnceRemoved)
{
    VirtualMidiPorts bus;
    std::vector<int> received;   // only the test thread touches it
    std::thread::id receiverThread;
    auto identifier = bus.addOutput ("Out", [&] (const juce::MidiMessage& message) {
        received.push_back (message.getNoteNumber());
        receiverThread = std::this_thread::get_id();
    });
    auto output = bus.openOutput (identifier);

    output->sendMessageNow (note (7));
    // No wait is needed before this check, because the receiver has already run when
    // sendMessageNow returns.
    EXPECT_THAT (received, ElementsAre (7));
    EXPECT_EQ (receiverThread, std::this_thread::get_id());

    bus.removePort (identifier);
    // The open output outlives its port. Note 8 reaches neither the receiver nor the bus's record
    // of sent messages.
    output->sendMessageNow (note (8));

    EXPECT_THAT (received, ElementsAre (7));
    ASSERT_EQ (bus.sentMessages().size(), 1u);
    EXPECT_EQ (bus.sentMessages()[0].getNoteNumber(), 7);
}
