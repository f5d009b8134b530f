#include "midi/platform/jack/JackMidiPlatform.h"

#include <jack/jack.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Utf16.h"
#include "midi/platform/PortList.h"
#include "midi/platform/ShortMessage.h"
#include "midi/platform/jack/GridFrames.h"
#include "midi/platform/jack/JackClient.h"
#include "midi/platform/jack/JackInput.h"
#include "midi/platform/jack/JackPort.h"
#include "midi/platform/jack/JackTransport.h"
#include "midi/platform/jack/MessageQueue.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// The name of each output port, "MidiTronkel:Output"; more ports get a number.
constexpr const char* kOwnPortName = "Output";
// The name of the input port, "MidiTronkel:Input".
constexpr const char* kOwnInputName = "Input";
// How long a send to a missing port waits for the server to say whether it still runs. A
// running server answers at once, or after the request another thread of ours is making.
constexpr auto kAnswerLimit = 1000ms;
// How long the end waits for closing ports beyond their queues' deadlines: unregistering is a
// request, answered within a few cycles by a server that answers at all.
constexpr auto kCloseLimit = 1000ms;

// A sequence's line of frames is laid anew when it would put a message this much later than the
// frame its due time maps to (GridFrames): what is sent off the grid meanwhile (a click's Note
// Off, Stop) waits behind the sequence's messages, at most this long. The dummy driver does not
// make up the time of a cycle it began too late (an overrun): its frame count, and the transport
// with it, falls behind the system's clock by that time, while every client, the receivers
// included, goes on counting frames without a gap. So the line stays on the count, with every
// other program of the server, until the time lost adds up to this much; a sound card's crystal
// drifts by some ms a minute.
constexpr std::uint64_t kGridLagUsecs = 250000;

// Answer of GetErrorText for a code it has no text for.
constexpr std::uint32_t kNoText = kMidiInvalidParam;

// The monotonic clock the due times are on, in ns and in µs.
std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::int64_t MonotonicUsecs() {
    return MonotonicNs() / 1000;
}

}  // namespace

struct JackMidiPlatform::Impl {
    std::map<MidiOutHandle, std::shared_ptr<JackPort>> open;
    // Ports closed by the program whose queues are still going out on their workers.
    std::vector<std::shared_ptr<JackPort>> closing;
    // The stamp of the latest message sent, to any device, and its port: later ones never get an
    // earlier one, nor the same frame on another port.
    std::uint64_t lastStamp = 0;
    MidiOutHandle lastStampHandle = 0;
    // The played sequences' lines of frames, for the client's sample rate and latency.
    std::optional<GridFrames> grids;
    std::uint32_t gridsRate = 0;
    std::uint64_t gridsLatency = 0;
    // Handles are never reused, so a stale handle never reaches another device.
    MidiOutHandle nextHandle = 1;
    // Null while no JACK server runs; replaced once its server has stopped.
    std::shared_ptr<JackClient> jack;
    std::shared_ptr<JackTransport> transport;
    std::map<MidiInHandle, std::unique_ptr<JackInput>> inputs;
    MidiInHandle nextInHandle = 1;
    // The transport let go of the client for a rename and waits for the new one.
    bool renamingTransport = false;

    // The client of a running JACK server, or null.
    JackClient* Client() {
        if (jack && jack->ServerGone()) {
            // libjack (1.9.21) crashes closing a client of a stopped server once a later client
            // open has failed. So while a port of that server is still there (and holds the
            // client), no new client is tried; the old one is closed before the next one opens.
            // A server that does not answer may still: closing or opening would wait for it.
            if (jack.use_count() > 1 || !jack->ServerStopped()) {
                return nullptr;
            }
            jack.reset();
        }
        // The program was given another name (a session manager's): once no device uses the
        // client, it goes, and the next one takes the new name.
        if (jack && jack->RequestedName() != OwnClientName() && open.empty()) {
            // Closing ports hold the client until their queues have gone out: a switch of
            // sessions waits for them (the notes were ended before), or the rename would slip to
            // a later listing.
            for (const auto& port : closing) {
                port->WaitClosed(port->DrainDeadline() + kCloseLimit);
            }
            ForgetClosed();
            // The transport, watched or led, goes along to the new client.
            renamingTransport = transport && transport->LetGoForRename();
            // A worker that has finished closing lets go of its port (and so of the client) as
            // it returns, a moment later.
            const auto until = std::chrono::steady_clock::now() + kCloseLimit;
            while (jack.use_count() > 1 && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(1ms);
            }
            if (jack.use_count() == 1) {
                jack.reset();
            }
        }
        if (!jack) {
            jack = JackClient::Open();
        }
        if (renamingTransport) {
            renamingTransport = false;
            transport->TakeUp(jack);
        }
        return jack.get();
    }

    void List(PortList& ports) {
        ForgetClosed();
        ports.Begin();
        JackClient* client = Client();
        if (client == nullptr) {
            return;
        }
        const char** names =
            jack_get_ports(client->Handle(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        if (names != nullptr) {
            for (const char** name = names; *name != nullptr; ++name) {
                if (!JackClient::OwnPort(*name)) {
                    ports.Add(*name, *name, SplitJackPortName(*name));
                }
            }
            jack_free(names);
        }
        ports.Finish();
    }

    // A port name of ours that no port uses yet: "Output", "Output-2", ...
    std::string FreePortName(const JackClient& client) const {
        for (int n = 1;; ++n) {
            const std::string name =
                n == 1 ? std::string(kOwnPortName) : kOwnPortName + ("-" + std::to_string(n));
            // A port just opened may not be registered yet, nor one closing long ago gone.
            const bool taken =
                std::any_of(open.begin(), open.end(),
                            [&name](const auto& entry) { return entry.second->Name() == name; }) ||
                std::any_of(closing.begin(), closing.end(),
                            [&name](const auto& port) { return port->Name() == name; });
            if (!taken && client.Port(client.Name() + ":" + name) == nullptr) {
                return name;
            }
        }
    }

    // Forgets the ports whose workers have finished closing; waits for none of them, not even
    // for a finished worker to return.
    void ForgetClosed() {
        std::erase_if(closing, [](const std::shared_ptr<JackPort>& port) {
            if (!port->Closed()) {
                return false;
            }
            port->LetGo();
            return true;
        });
    }

    // Ports still going out hold their places in the cycle: quick picks must not use them up.
    // Only when all places are taken does opening wait, for the oldest to go.
    void MakeRoom() {
        ForgetClosed();
        if (open.size() + closing.size() >= JackClient::kMaxPorts && !closing.empty()) {
            closing.front()->WaitClosed(closing.front()->DrainDeadline() + kCloseLimit);
            closing.erase(closing.begin());
        }
    }

    // Why a port is missing: it has gone, or its server has.
    static std::uint32_t Missing(JackClient& client) {
        return client.ServerAnswers(kAnswerLimit) ? kMidiNoDevice : kMidiNoDriver;
    }
};

JackMidiPlatform::JackMidiPlatform() : impl_(std::make_unique<Impl>()) {}

JackMidiPlatform::~JackMidiPlatform() {
    impl_->inputs.clear();
    if (impl_->transport) {
        impl_->transport->Detach();
    }
    for (auto& [handle, port] : impl_->open) {
        port->Close();
        impl_->closing.push_back(port);
    }
    impl_->open.clear();
    // Every queue goes out, within its deadline; a worker that a server holds up beyond that is
    // left behind, and the process may end without it.
    for (const auto& port : impl_->closing) {
        port->WaitClosed(port->DrainDeadline() + kCloseLimit);
    }
    impl_->closing.clear();
}

void JackMidiPlatform::ListPorts(PortList& ports) {
    impl_->List(ports);
}

std::uint32_t JackMidiPlatform::OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) {
    try {
        impl_->MakeRoom();
        const PortList::Entry* wanted = Ports().At(deviceId);
        if (wanted == nullptr) {
            return kMidiBadDeviceId;
        }
        JackClient* client = impl_->Client();
        if (client == nullptr) {
            return kMidiNoDriver;
        }
        if (client->Port(wanted->systemName) == nullptr) {
            return Impl::Missing(*client);
        }
        // Registering the port and connecting it are requests the server answers at its cycle;
        // the port's worker makes them. A failure reaches the next send.
        auto port = JackPort::Open(impl_->jack, impl_->FreePortName(*client), wanted->systemName);
        const MidiOutHandle opened = impl_->nextHandle++;
        impl_->open.emplace(opened, std::move(port));
        handle = opened;
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    } catch (const std::system_error&) {
        return kMidiNoMemory;  // no thread for the port's worker
    }
}

std::uint32_t JackMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message,
                                            DueTime due) {
    return Send(handle, message, due, nullptr);
}

std::uint32_t JackMidiPlatform::OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message,
                                                  DueTime due, const GridPosition& at) {
    return Send(handle, message, due, at.OnGrid() ? &at : nullptr);
}

std::uint32_t JackMidiPlatform::Send(MidiOutHandle handle, std::uint32_t message, DueTime due,
                                     const GridPosition* at) {
    impl_->ForgetClosed();
    const auto found = impl_->open.find(handle);
    if (found == impl_->open.end()) {
        return kMidiInvalidHandle;
    }
    std::uint8_t bytes[3];
    const int length = ShortMessageBytes(message, bytes);
    if (length == 0) {
        return kMidiInvalidParam;
    }
    JackPort& port = *found->second;
    JackClient& client = port.Client();
    if (client.ServerGone()) {
        return kMidiNoDriver;
    }
    if (const std::uint32_t failure = port.Failure(); failure != kMidiOk) {
        return failure;
    }
    if (client.Port(port.Destination()) == nullptr) {
        return Impl::Missing(client);
    }
    port.KeepConnected();
    // Stamped with the server's own clock, which is not the one std::chrono reads, at the time
    // the message is due.
    const std::uint64_t serverNow = jack_get_time();
    const std::int64_t monotonicNow = MonotonicUsecs();
    const std::uint64_t earliest =
        NextStampFloor(impl_->lastStamp, handle == impl_->lastStampHandle, client.FrameUsecs());
    const std::uint64_t latency = port.LatencyUsecs();
    if (at == nullptr || at->HostTimed) {
        const std::int64_t dueUsecs =
            std::chrono::duration_cast<std::chrono::microseconds>(due).count();
        const std::uint64_t stamp =
            StampTime(serverNow, dueUsecs == 0 ? 0 : monotonicNow, dueUsecs, latency, earliest);
        impl_->lastStamp = stamp;
        impl_->lastStampHandle = handle;
        if (at != nullptr && due > DueTime(0)) {
            // On a clock other programs share (a Link session's): the frame of its time is found
            // in the cycle that writes it, on the line of the server's frames against the clock
            // that the cycles draw (HostTimeLine), as those programs find theirs.
            const std::int64_t hostDueNs = due.count() + static_cast<std::int64_t>(latency) * 1000;
            return port.SendAtHostTime(bytes, static_cast<std::size_t>(length), hostDueNs,
                                       stamp + latency)
                       ? kMidiOk
                       : kMidiNotReady;
        }
        return port.Send(bytes, static_cast<std::size_t>(length), stamp) ? kMidiOk : kMidiNotReady;
    }

    // The frame of a time on the monotonic clock, plus the latency, counted from the frame now.
    // The server's own mapping (jack_time_to_frames) smooths its cycles' times: after an overrun
    // it is off by up to the time lost and swings past the count for seconds, so a line judged
    // or laid by it would be laid anew off by that much.
    const std::uint32_t rate = client.SampleRate();
    const std::uint32_t frameNow = client.FrameNow();
    const std::int64_t monotonicNowNs = MonotonicNs();
    const auto mapped = [&](DueTime time) {
        const std::int64_t aheadNs =
            time.count() - monotonicNowNs + static_cast<std::int64_t>(latency) * 1000;
        const std::int64_t frames =
            aheadNs >= 0 ? static_cast<std::int64_t>(FramesIn(DueTime(aheadNs), rate))
                         : -static_cast<std::int64_t>(FramesIn(DueTime(-aheadNs), rate));
        return frameNow + static_cast<std::uint32_t>(frames);
    };
    if (!impl_->grids || impl_->gridsRate != rate || impl_->gridsLatency != latency) {
        const std::uint64_t latencyFrames = latency * rate / 1000000;
        impl_->grids.emplace(rate, static_cast<std::uint32_t>(latencyFrames / 2),
                             static_cast<std::uint32_t>(kGridLagUsecs * rate / 1000000));
        impl_->gridsRate = rate;
        impl_->gridsLatency = latency;
    }
    std::uint32_t frame = impl_->grids->FrameOf(*at, mapped(at->Start), mapped(due));
    if (earliest != 0 && handle != impl_->lastStampHandle) {
        // Where two ports meet, this one's message must not come before the other's (see
        // NextStampFloor).
        const std::uint32_t floor = client.FrameAt(earliest + latency);
        if (static_cast<std::int32_t>(frame - floor) < 0) {
            frame = floor;
        }
    }
    const std::uint64_t frameUsecs = client.UsecsAt(frame);
    impl_->lastStamp = std::max(impl_->lastStamp, frameUsecs > latency ? frameUsecs - latency : 0);
    impl_->lastStampHandle = handle;
    return port.SendAtFrame(bytes, static_cast<std::size_t>(length), frame, frameUsecs)
               ? kMidiOk
               : kMidiNotReady;
}

std::uint32_t JackMidiPlatform::OutClose(MidiOutHandle handle) {
    const auto found = impl_->open.find(handle);
    if (found == impl_->open.end()) {
        return kMidiInvalidHandle;
    }
    // Nothing the server may report leaves the port open, so closing always succeeds. The port's
    // worker lets its queue go out and closes it, so that a pick of another device while
    // playing does not hold the next tick back.
    found->second->Close();
    impl_->closing.push_back(std::move(found->second));
    impl_->open.erase(found);
    impl_->ForgetClosed();
    return kMidiOk;
}

std::uint32_t JackMidiPlatform::InGetSources(std::vector<std::string>& names) {
    names.clear();
    try {
        JackClient* client = impl_->Client();
        if (client == nullptr) {
            return kMidiOk;
        }
        const char** ports =
            jack_get_ports(client->Handle(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
        if (ports != nullptr) {
            for (const char** port = ports; *port != nullptr; ++port) {
                if (!JackClient::OwnPort(*port)) {
                    names.emplace_back(*port);
                }
            }
            jack_free(ports);
        }
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        names.clear();
        return kMidiNoMemory;
    }
}

std::uint32_t JackMidiPlatform::InOpen(MidiInHandle& handle, const std::string& name,
                                       MidiInputQueue& queue) {
    try {
        JackClient* client = impl_->Client();
        if (client == nullptr) {
            return kMidiNoDriver;
        }
        std::string portName = kOwnInputName;
        for (int n = 2; client->Port(client->Name() + ":" + portName) != nullptr; ++n) {
            portName = kOwnInputName + ("-" + std::to_string(n));
        }
        std::uint32_t failure = kMidiOk;
        auto input = JackInput::Open(impl_->jack, portName, name, queue, failure);
        if (!input) {
            return failure;
        }
        const MidiInHandle opened = impl_->nextInHandle++;
        impl_->inputs.emplace(opened, std::move(input));
        handle = opened;
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    }
}

std::uint32_t JackMidiPlatform::InStatus(MidiInHandle handle) {
    const auto found = impl_->inputs.find(handle);
    if (found == impl_->inputs.end()) {
        return kMidiInvalidHandle;
    }
    return found->second->Status();
}

std::uint32_t JackMidiPlatform::InClose(MidiInHandle handle) {
    const auto found = impl_->inputs.find(handle);
    if (found == impl_->inputs.end()) {
        return kMidiInvalidHandle;
    }
    impl_->inputs.erase(found);
    return kMidiOk;
}

bool JackMidiPlatform::OutFrameClock(FrameClock& clock) {
    const std::shared_ptr<JackClient>& client = impl_->jack;
    if (!client || client->ServerGone()) {
        return false;
    }
    const std::uint32_t rate = client->SampleRate();
    if (rate == 0) {
        return false;
    }
    // As the output counts it (OutShortMsgOnGrid).
    clock.Rate = rate;
    clock.LatencyFrames = client->LatencyUsecs() * rate / 1000000;
    clock.PlaybackLatencyFrames = 0;
    for (const auto& [handle, port] : impl_->open) {
        clock.PlaybackLatencyFrames =
            std::max<std::uint64_t>(clock.PlaybackLatencyFrames, port->PlaybackLatencyFrames());
    }
    return true;
}

std::shared_ptr<Transport> JackMidiPlatform::TransportControl() {
    if (!impl_->transport) {
        impl_->transport = std::make_shared<JackTransport>([impl = impl_.get()] {
            impl->Client();
            return impl->jack;
        });
    }
    return impl_->transport;
}

std::uint32_t JackMidiPlatform::GetErrorText(std::uint32_t code, std::u16string& text) {
    const char* message = nullptr;
    switch (code) {
        case kMidiError:
            message = "The MIDI system reported an error.";
            break;
        case kMidiAllocated:
            message = "Too many MIDI output devices are open at the same time.";
            break;
        case kMidiNotReady:
            message =
                "The MIDI output device cannot take a message now: too many are waiting to go "
                "out.";
            break;
        default:
            message = CommonResultText(code);
    }
    if (message == nullptr) {
        return kNoText;
    }
    text = Utf8ToUtf16(message);
    return kMidiOk;
}

}  // namespace mt
