#include "support/VirtualMidiPorts.h"

#include <algorithm>

namespace
{
    /** One port on the bus. Its identifier, name and direction never change. */
    struct Port
    {
        Port (juce::String id, juce::String portName, bool input)
            : identifier (std::move (id)), name (std::move (portName)), isInput (input)
        {
        }

        const juce::String identifier;
        const juce::String name;
        const bool isInput;

        // Guarded by Bus::lock (any thread).
        int failingOpens = 0;

        // Outputs only. sendLock is held while the receiver runs, so that once
        // removePort has taken it and cleared the receiver, nothing reaches the
        // receiver again. Taken by the program's sending threads and by the
        // thread removing the port; lock order: sendLock, then Bus::lock.
        std::mutex sendLock;
        VirtualMidiPorts::Receiver receiver;   // guarded by sendLock; empty once removed
    };

    /** An open input handle's state, shared between the handle and the
        delivery thread. */
    struct OpenInput
    {
        juce::String identifier;
        Midi::PortSystem::Input* handle = nullptr;
        Midi::PortSystem::InputCallback* callback = nullptr;

        // Guarded by Bus::lock (the program's threads and the delivery thread).
        bool started = false;
        bool closed = false;
    };

    /** Everything the bus, its delivery thread and the open handles share.
        Handles keep it alive, so a handle may outlive the bus. */
    struct Bus
    {
        // Taken by every thread that touches the bus: tests, instruments, the
        // program's threads and the delivery thread. Never held while a
        // callback or a receiver runs.
        std::mutex lock;
        std::condition_variable changed;   // queue, inFlight, delivering, quitting

        // All guarded by lock.
        int nextIdentifier = 1;
        std::vector<std::shared_ptr<Port>> ports;               // listed ports, in creation order
        std::vector<std::shared_ptr<OpenInput>> inputs;         // open input handles
        std::deque<std::pair<juce::String, juce::MidiMessage>> queue;
        std::vector<juce::MidiMessage> sent;
        bool inFlight = false;                 // a message was taken off the queue and is being delivered
        const OpenInput* delivering = nullptr; // the input whose callback is running
        std::thread::id deliveryThread;
        bool quitting = false;

        std::shared_ptr<Port> findPort (const juce::String& identifier, bool input) const
        {
            for (auto& port : ports)
                if (port->identifier == identifier && port->isInput == input)
                    return port;
            return nullptr;
        }

        juce::Array<juce::MidiDeviceInfo> list (bool input)
        {
            const std::lock_guard<std::mutex> guard (lock);
            juce::Array<juce::MidiDeviceInfo> result;
            for (auto& port : ports)
                if (port->isInput == input)
                    result.add ({ port->name, port->identifier });
            return result;
        }

        /** Counts down a failing open; true when this open must fail. */
        static bool failsToOpen (Port& port)
        {
            if (port.failingOpens <= 0)
                return false;
            --port.failingOpens;
            return true;
        }

        void deliverAll()
        {
            std::unique_lock<std::mutex> held (lock);
            deliveryThread = std::this_thread::get_id();

            for (;;)
            {
                changed.wait (held, [this] { return quitting || ! queue.empty(); });
                if (quitting)
                    return;

                auto [identifier, message] = std::move (queue.front());
                queue.pop_front();
                inFlight = true;

                std::vector<std::shared_ptr<OpenInput>> targets;
                if (findPort (identifier, true) != nullptr)
                    for (auto& input : inputs)
                        if (input->identifier == identifier)
                            targets.push_back (input);

                for (auto& target : targets)
                {
                    // Checked again at its turn: an earlier callback may have
                    // stopped or closed it.
                    if (target->closed || ! target->started || target->callback == nullptr)
                        continue;

                    delivering = target.get();
                    held.unlock();
                    target->callback->handleIncomingMidiMessage (target->handle, message);
                    held.lock();
                    delivering = nullptr;
                    changed.notify_all();
                }

                inFlight = false;
                changed.notify_all();
            }
        }
    };

    class VirtualInput final : public Midi::PortSystem::Input
    {
    public:
        VirtualInput (std::shared_ptr<Bus> owner, std::shared_ptr<OpenInput> openState)
            : bus (std::move (owner)), state (std::move (openState))
        {
        }

        /** Like juce::MidiInput's destructor: waits for a delivery in progress
            on this input, unless it is that delivery's own thread deleting it. */
        ~VirtualInput() override
        {
            std::unique_lock<std::mutex> held (bus->lock);
            state->closed = true;
            auto& inputs = bus->inputs;
            inputs.erase (std::remove (inputs.begin(), inputs.end(), state), inputs.end());

            if (std::this_thread::get_id() != bus->deliveryThread)
                bus->changed.wait (held, [this] { return bus->delivering != state.get(); });
        }

        void start() override { setStarted (true); }

        /** Does not wait for a delivery in progress (only deleting does), so
            the program may stop an input while holding a lock its callback
            takes. */
        void stop() override { setStarted (false); }

    private:
        void setStarted (bool shouldDeliver)
        {
            const std::lock_guard<std::mutex> guard (bus->lock);
            state->started = shouldDeliver;
        }

        const std::shared_ptr<Bus> bus;
        const std::shared_ptr<OpenInput> state;
    };

    class VirtualOutput final : public Midi::PortSystem::Output
    {
    public:
        VirtualOutput (std::shared_ptr<Bus> owner, std::shared_ptr<Port> target)
            : bus (std::move (owner)), port (std::move (target))
        {
        }

        void sendMessageNow (const juce::MidiMessage& message) override
        {
            const std::lock_guard<std::mutex> sending (port->sendLock);
            if (! port->receiver)
                return;   // the port is gone

            {
                const std::lock_guard<std::mutex> guard (bus->lock);
                bus->sent.push_back (message);
            }
            port->receiver (message);
        }

    private:
        const std::shared_ptr<Bus> bus;
        const std::shared_ptr<Port> port;
    };
} // namespace

struct VirtualMidiPorts::Impl
{
    std::shared_ptr<Bus> bus = std::make_shared<Bus>();
    std::thread deliveryThread;
};

VirtualMidiPorts::VirtualMidiPorts() : impl (std::make_unique<Impl>())
{
    impl->deliveryThread = std::thread ([bus = impl->bus] { bus->deliverAll(); });
}

VirtualMidiPorts::~VirtualMidiPorts()
{
    {
        const std::lock_guard<std::mutex> guard (impl->bus->lock);
        impl->bus->quitting = true;
        impl->bus->queue.clear();
        impl->bus->inFlight = false;
    }
    impl->bus->changed.notify_all();
    impl->deliveryThread.join();
}

juce::String VirtualMidiPorts::addInput (const juce::String& name)
{
    auto& bus = *impl->bus;
    const std::lock_guard<std::mutex> guard (bus.lock);
    auto identifier = "virtual-" + juce::String (bus.nextIdentifier++);
    bus.ports.push_back (std::make_shared<Port> (identifier, name, true));
    return identifier;
}

juce::String VirtualMidiPorts::addOutput (const juce::String& name, Receiver receiver)
{
    auto& bus = *impl->bus;
    const std::lock_guard<std::mutex> guard (bus.lock);
    auto identifier = "virtual-" + juce::String (bus.nextIdentifier++);
    auto port = std::make_shared<Port> (identifier, name, false);
    port->receiver = std::move (receiver);   // not shared yet
    bus.ports.push_back (std::move (port));
    return identifier;
}

void VirtualMidiPorts::removePort (const juce::String& identifier)
{
    std::shared_ptr<Port> removed;
    {
        auto& bus = *impl->bus;
        const std::lock_guard<std::mutex> guard (bus.lock);
        for (auto it = bus.ports.begin(); it != bus.ports.end(); ++it)
        {
            if ((*it)->identifier == identifier)
            {
                removed = *it;
                bus.ports.erase (it);
                break;
            }
        }
    }

    if (removed == nullptr || removed->isInput)
        return;

    // Waits for a send in progress, so the receiver's owner may go away once
    // this returns.
    Receiver receiver;
    {
        const std::lock_guard<std::mutex> sending (removed->sendLock);
        std::swap (receiver, removed->receiver);
    }
}

void VirtualMidiPorts::send (const juce::String& inputIdentifier, const juce::MidiMessage& message)
{
    auto& bus = *impl->bus;
    {
        const std::lock_guard<std::mutex> guard (bus.lock);
        if (bus.quitting)
            return;
        bus.queue.emplace_back (inputIdentifier, message);
    }
    bus.changed.notify_all();
}

void VirtualMidiPorts::waitUntilDelivered()
{
    auto& bus = *impl->bus;
    std::unique_lock<std::mutex> held (bus.lock);
    if (std::this_thread::get_id() == bus.deliveryThread)
        return;   // a callback waiting for its own delivery would never return
    bus.changed.wait (held, [&bus] { return bus.queue.empty() && ! bus.inFlight; });
}

void VirtualMidiPorts::failOpening (const juce::String& identifier, int count)
{
    auto& bus = *impl->bus;
    const std::lock_guard<std::mutex> guard (bus.lock);
    for (auto& port : bus.ports)
        if (port->identifier == identifier)
            port->failingOpens += count;
}

std::vector<juce::MidiMessage> VirtualMidiPorts::sentMessages() const
{
    const std::lock_guard<std::mutex> guard (impl->bus->lock);
    return impl->bus->sent;
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiPorts::getAvailableInputs()
{
    return impl->bus->list (true);
}

juce::Array<juce::MidiDeviceInfo> VirtualMidiPorts::getAvailableOutputs()
{
    return impl->bus->list (false);
}

std::unique_ptr<Midi::PortSystem::Input> VirtualMidiPorts::openInput (const juce::String& identifier,
                                                                      InputCallback* callback)
{
    auto& bus = *impl->bus;
    const std::lock_guard<std::mutex> guard (bus.lock);
    auto port = bus.findPort (identifier, true);
    if (port == nullptr || Bus::failsToOpen (*port))
        return nullptr;

    auto state = std::make_shared<OpenInput>();
    state->identifier = identifier;
    state->callback = callback;
    auto input = std::make_unique<VirtualInput> (impl->bus, state);
    state->handle = input.get();
    bus.inputs.push_back (std::move (state));
    return input;
}

std::unique_ptr<Midi::PortSystem::Output> VirtualMidiPorts::openOutput (const juce::String& identifier)
{
    auto& bus = *impl->bus;
    const std::lock_guard<std::mutex> guard (bus.lock);
    auto port = bus.findPort (identifier, false);
    if (port == nullptr || Bus::failsToOpen (*port))
        return nullptr;
    return std::make_unique<VirtualOutput> (impl->bus, std::move (port));
}
