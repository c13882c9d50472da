#include "midi/MidiScanner.h"

namespace Midi
{
namespace
{
    enum class PortKind
    {
        none,
        synth,
        bootloader
    };

    bool matchesAny (const juce::String& name, const juce::StringArray& prefixes)
    {
        for (auto& prefix : prefixes)
            if (name.startsWith (prefix))
                return true;
        return false;
    }

    /** The firmware prefixes are tried before the bootloader ones, so a name
        that matches both is taken for an instrument running its firmware. */
    PortKind matchPort (const juce::String& name, const juce::StringArray& synth, const juce::StringArray& bootloader)
    {
        if (matchesAny (name, synth))
            return PortKind::synth;
        if (matchesAny (name, bootloader))
            return PortKind::bootloader;
        return PortKind::none;
    }

    /** The INFO text is complete at its declared length (as 16 bits, the way
        the instrument counts it), or when it ends as a text file does: in a
        zero byte, a byte outside 7-bit ASCII, or an empty line. An empty text
        always waits for more. */
    bool isComplete (const InfoText& text, int declaredLength)
    {
        if (text.length == 0)
            return false;

        if (text.length >= static_cast<juce::uint16> (declaredLength))
            return true;

        const auto last = static_cast<juce::uint8> (text.text[text.length - 1]);
        if (last == 0 || last >= 0x80)
            return true;

        return text.length >= 2 && last == '\n' && text.text[text.length - 2] == '\n';
    }

    template <typename Port>
    Port* findPort (const juce::OwnedArray<Port>& ports, const juce::String& identifier)
    {
        for (auto* port : ports)
            if (port->identifier == identifier)
                return port;
        return nullptr;
    }

    // A port opened by the scan in progress keeps its initial 0.
    constexpr int scanListed = 1;
    constexpr int scanNotListed = 2;
} // namespace

//==============================================================================
MidiScanner::InputPort::~InputPort() = default;

MidiScanner::OutputPort::OutputPort (PortSystem& portSystem, juce::String id)
    : identifier (std::move (id))
{
    output = portSystem.openOutput (identifier);
}

MidiScanner::OutputPort::~OutputPort() = default;

void MidiScanner::OutputPort::sendMessage (const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (sendLock);
    if (output != nullptr)
        output->sendMessageNow (message);
}

//==============================================================================
MidiScanner::MidiScanner (PortSystem& portSystem) : ports (portSystem) {}

MidiScanner::~MidiScanner()
{
    stopScanning();

    // Every input is stopped and `stopped` turns away any late delivery, so
    // the lists can go without the lock.
    outputs.clear();
    inputs.clear();
    devices.clear();
}

void MidiScanner::addListener (Listener* listener)
{
    listeners.push_back (listener);
}

void MidiScanner::stopScanning()
{
    stopTimer();

    {
        const juce::ScopedLock sl (lock);
        if (stopped)
            return;
        stopped = true;
    }

    // Stopping waits for a delivery in progress, which needs the lock.
    for (auto* port : inputs)
        port->input->stop();
}

MidiScanner::Device* MidiScanner::findDevice (const juce::String& name)
{
    const juce::ScopedLock sl (lock);
    for (auto* device : devices)
        if (device->name == name)
            return device;
    return nullptr;
}

//==============================================================================
void MidiScanner::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (stopped)
        return;

    {
        const juce::ScopedLock sl (lock);
        queriedOutputId.clear();
    }

    for (auto* port : inputs)
        port->scanState = scanNotListed;

    for (auto& info : ports.getAvailableInputs())
    {
        const auto kind = matchPort (info.name, synthPortNames, bootloaderPortNames);
        if (kind != PortKind::none)
            openInput (info, kind == PortKind::bootloader);
    }

    // Every Device on a vanished port goes, not only the first: an input can
    // serve several when an instrument answered more than one request.
    auto markDevicesLost = [this] (auto usesPort)
    {
        const juce::ScopedLock sl (lock);
        for (auto* device : devices)
        {
            if (usesPort (*device))
            {
                pendingLost.addIfNotAlreadyThere (device->name);
                device->gone = true;
            }
        }
    };

    for (auto* port : inputs)
        if (port->scanState == scanNotListed)
            markDevicesLost ([port] (const Device& d) { return d.inputPort == port; });

    for (auto* port : outputs)
        port->scanState = scanNotListed;

    for (auto& info : ports.getAvailableOutputs())
    {
        if (matchPort (info.name, synthPortNames, bootloaderPortNames) == PortKind::none)
            continue;

        if (auto* port = findPort (outputs, info.identifier))
        {
            port->scanState = scanListed;
            continue;
        }

        auto port = std::make_unique<OutputPort> (ports, info.identifier);
        if (port->output != nullptr)
        {
            const juce::ScopedLock sl (lock);
            outputs.add (port.release());
        }
    }

    for (auto* port : outputs)
        if (port->scanState == scanNotListed)
            markDevicesLost ([port] (const Device& d) { return d.outputPort == port; });

    // An unpaired output that vanished never answers; asking it again would
    // keep every other instrument from being asked.
    OutputPort* queried = nullptr;
    {
        const juce::ScopedLock sl (lock);
        for (auto* port : outputs)
        {
            if (! port->paired && port->scanState != scanNotListed)
            {
                queried = port;
                break;
            }
        }

        if (queried != nullptr)
        {
            receiver.reset();
            for (auto* port : inputs)
                port->headerSinceReset = false;
            queriedOutputId = queried->identifier;
        }
    }

    if (queried != nullptr)
        queried->sendMessage (FileDump::createRequest ("TEXT", "INFO"));

    dispatchPendingEvents();

    std::vector<std::unique_ptr<InputPort>> closedInputs;
    std::vector<std::unique_ptr<OutputPort>> closedOutputs;
    std::vector<std::unique_ptr<Device>> goneDevices;
    {
        const juce::ScopedLock sl (lock);
        for (int i = 0; i < devices.size();)
        {
            if (devices[i]->gone)
                goneDevices.emplace_back (devices.removeAndReturn (i));
            else
                ++i;
        }

        // A port is closed only when no remaining Device still uses it.
        const auto stillUsed = [this] (auto usesPort)
        {
            for (auto* other : devices)
                if (usesPort (*other))
                    return true;
            return false;
        };

        for (auto& device : goneDevices)
        {
            auto* in = device->inputPort;
            const auto inIndex = inputs.indexOf (in);
            if (inIndex >= 0 && ! stillUsed ([in] (const Device& d) { return d.inputPort == in; }))
                closedInputs.emplace_back (inputs.removeAndReturn (inIndex));

            auto* out = device->outputPort;
            const auto outIndex = outputs.indexOf (out);
            if (outIndex >= 0 && ! stillUsed ([out] (const Device& d) { return d.outputPort == out; }))
                closedOutputs.emplace_back (outputs.removeAndReturn (outIndex));
        }
    }

    // Closing an input waits for its delivery in progress, which holds the
    // lock; so the ports and Devices die only after it is released.
    closedInputs.clear();
    closedOutputs.clear();
    goneDevices.clear();
}

void MidiScanner::openInput (const juce::MidiDeviceInfo& info, bool bootloader)
{
    if (auto* port = findPort (inputs, info.identifier))
    {
        port->scanState = scanListed;
        return;
    }

    auto port = std::make_unique<InputPort>();
    port->identifier = info.identifier;
    port->callback = this;
    port->input = ports.openInput (info.identifier, port->callback);
    if (port->input == nullptr)
        return;

    port->input->start();
    port->isBootloader = bootloader;

    // Until it is listed, what the new input delivers finds no port and is
    // ignored.
    const juce::ScopedLock sl (lock);
    inputs.add (port.release());
}

void MidiScanner::dispatchPendingEvents()
{
    // Names are copied out under the lock and the listeners told without it:
    // a listener may wait long for replies that only deliveries bring.
    auto dispatch = [this] (juce::StringArray& pending, void (Listener::*report) (const juce::String&),
                            juce::StringArray* deferred)
    {
        for (;;)
        {
            juce::String name;
            {
                const juce::ScopedLock sl (lock);
                if (stopped || pending.isEmpty())
                    return;
                name = pending[0];

                if (deferred != nullptr && isShadowedByGoneDevice (name))
                {
                    deferred->addIfNotAlreadyThere (name);
                    pending.remove (0);
                    continue;
                }
            }

            for (auto* listener : listeners)
                (listener->*report) (name);

            const juce::ScopedLock sl (lock);
            pending.remove (0);
        }
    };

    juce::StringArray deferred;
    dispatch (pendingFound, &Listener::deviceFound, &deferred);
    dispatch (pendingLost, &Listener::deviceLost, nullptr);

    const juce::ScopedLock sl (lock);
    for (const auto& name : deferred)
        pendingFound.addIfNotAlreadyThere (name);
}

bool MidiScanner::isShadowedByGoneDevice (const juce::String& name) const
{
    // An instrument quick to return from a reboot can complete its INFO reply
    // in the scan that notices its old ports gone. Both Devices then bear the
    // same name, and the name leads to the old one until the scan deletes it:
    // the new one is reported at the next scan, after the old one was lost.
    const Device* first = nullptr;

    for (const auto* device : devices)
    {
        if (device->name != name)
            continue;

        if (first == nullptr)
            first = device;
        else if (first->gone && ! device->gone)
            return true;
    }

    return false;
}

//==============================================================================
void MidiScanner::handleIncomingMidiMessage (PortSystem::Input* source, const juce::MidiMessage& message)
{
    const juce::ScopedLock sl (lock);
    if (stopped)
        return;

    int index = -1;
    for (int i = 0; i < inputs.size(); ++i)
    {
        if (inputs[i]->input.get() == source)
        {
            index = i;
            break;
        }
    }
    if (index < 0)
        return;

    auto* port = inputs[index];

    if (message.isSysEx())
    {
        const MessageBody body (message);
        receiveInfo (index, body.bytes, body.size);
    }

    for (auto* device : devices)
    {
        if (device->inputPort == port)
        {
            if (device->name.isNotEmpty())
                for (auto* listener : listeners)
                    listener->handleDeviceMessage (device->name, message);
            return;
        }
    }
}

void MidiScanner::receiveInfo (int inputIndex, const juce::uint8* body, int length)
{
    auto* port = inputs[inputIndex];

    // WAIT, CANCEL and the other handshakes without a state of their own
    // leave the receiver's state as it was: starting from None, the state
    // after parsing says what this very message was, so the packet before a
    // WAIT is not appended a second time.
    receiver.state = FileDumpReceiver::None;

    if (! receiver.parse (body, length))
        return;

    if (receiver.state == FileDumpReceiver::Header)
    {
        port->infoText.reset();
        port->headerSinceReset = true;
        return;
    }

    // A packet counts only on an input whose reply began after the last
    // request: a reply cut off by that request's reset would otherwise look
    // complete at once, its declared length now being 0.
    if (receiver.state != FileDumpReceiver::DataPacket || ! port->headerSinceReset)
        return;

    auto& text = port->infoText;
    text.append (receiver.data, receiver.dataCount);

    if (! isComplete (text, receiver.fileLength))
        return;

    // The reply belongs to the output asked last, whichever input it came on.
    auto* output = queriedOutputId.isEmpty() ? nullptr : findPort (outputs, queriedOutputId);
    if (output == nullptr || output->paired)
        return;

    if (text.text[0] == '=')
        text.parse();

    auto device = std::make_unique<Device>();
    const auto serial = text.getValue ('#');
    device->hasSerial = serial.length() > 1;
    device->name = device->hasSerial ? serial : port->identifier;
    device->isBootloader = port->isBootloader;
    device->infoText.moveFrom (text);
    device->inputPort = port;
    device->outputPort = output;
    device->outputReady = true;

    output->paired = true;
    pendingFound.addIfNotAlreadyThere (device->name);
    devices.add (device.release());
}

} // namespace Midi
