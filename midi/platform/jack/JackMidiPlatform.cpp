#include "midi/platform/jack/JackMidiPlatform.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/Utf16.h"
#include "midi/platform/PortNames.h"
#include "midi/platform/ShortMessage.h"
#include "midi/platform/jack/MessageQueue.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// The fixed latency from send to frame, in periods of the server. It must cover the wait for the
// next cycle (up to one period), a cycle that starts late on a busy machine, and, for the note
// that opens the device, joining the server's cycle and the new connection going live. See
// kMinimumLatency.
constexpr unsigned kLatencyPeriods = 3;
// What the first note waits for behind its send: the client joining the cycle, the connection
// made and going live. Each is a request the server answers at a cycle, so it takes some periods,
// and far more on a busy machine (35 to 140 ms, median 55 to 75, on two cores under a load of
// 20). The minimum weighs covering it against delaying every note.
constexpr std::uint64_t kMinimumLatencyUsecs = 30000;
// Messages one device can hold before it refuses more: many seconds of the busiest pattern.
constexpr std::size_t kQueueMessages = 4096;
// Devices open at the same time; the device set opens one at a time, and the device box two.
constexpr std::size_t kMaxOutputs = 8;
// Closing waits at most this long beyond the last message's due time for it to go out.
constexpr auto kDrainGrace = 500ms;
// The name of each output port, "MidiTronkel:Output"; more ports get a number.
constexpr const char* kOwnPortName = "Output";

// The monotonic clock the tick timer's deadlines are on, in µs.
std::int64_t MonotonicUsecs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Answer of GetErrorText for a code it has no text for.
constexpr std::uint32_t kNoText = kMidiInvalidParam;

// libjack prints on stderr while a client fails to reach a server; it is no error for us.
// Only for the short time of one call: the previous handlers come back afterwards.
class QuietJack {
  public:
    QuietJack() : error_(jack_error_callback), info_(jack_info_callback) {
        jack_set_error_function(&Quiet);
        jack_set_info_function(&Quiet);
    }
    ~QuietJack() {
        jack_set_error_function(error_);
        jack_set_info_function(info_);
    }
    QuietJack(const QuietJack&) = delete;
    QuietJack& operator=(const QuietJack&) = delete;

  private:
    static void Quiet(const char*) {}
    void (*error_)(const char*);
    void (*info_)(const char*);
};

// The port's buffer of one cycle, as PlaceDueMessages writes it.
class PortBufferWriter : public CycleWriter {
  public:
    explicit PortBufferWriter(void* buffer) : buffer_(buffer) {}
    bool Write(std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) override {
        return jack_midi_event_write(buffer_, frame, bytes, size) == 0;
    }

  private:
    void* buffer_;
};

// One open device: its port, its queue, and how its opening went.
struct Output {
    explicit Output(std::uint64_t latencyUsecs) : queue(kQueueMessages, latencyUsecs) {}

    // Null until the opener has registered it.
    jack_port_t* port = nullptr;
    // The port's name in the client, chosen when the device is opened.
    std::string portName;
    std::string destination;
    TimedQueue queue;
    // Set on the server's thread once the connection carries messages; until then messages wait.
    std::atomic<bool> live{false};
    // kMidiOk, or why opening failed on the worker (the next send reports it).
    std::atomic<std::uint32_t> failure{kMidiOk};
    // Registers the port, joins the server's cycle and makes the connection, so that the send
    // that opens the device waits for none of them.
    std::thread opener;
    // Set by the opener as its last act.
    std::atomic<bool> openerDone{false};
};

// The program's one JACK client. It lists the ports, learns when the server stops, and, while
// devices are open, takes part in the server's cycle to write their ports.
class JackClient {
  public:
    // Null when no JACK server runs for this process (JACK_DEFAULT_SERVER names which).
    static std::shared_ptr<JackClient> Open() {
        const std::string name = OwnClientName();
        jack_client_t* client = nullptr;
        {
            QuietJack quiet;
            client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        }
        if (client == nullptr) {
            return nullptr;
        }
        auto opened = std::shared_ptr<JackClient>(new JackClient(client, name));
        jack_on_shutdown(client, &JackClient::OnShutdown, opened.get());
        if (jack_set_process_callback(client, &JackClient::OnProcess, opened.get()) != 0) {
            return nullptr;
        }
        return opened;
    }
    ~JackClient() {
        // A client still active after the server went cannot be deactivated any more.
        if (active_ && !gone_) {
            jack_deactivate(client_);
        }
        jack_client_close(client_);
    }
    JackClient(const JackClient&) = delete;
    JackClient& operator=(const JackClient&) = delete;

    jack_client_t* Handle() const { return client_; }
    const std::string& Name() const { return name_; }
    bool ServerGone() const { return gone_; }
    // Asks the server itself, for when a port is missing: the news of a stopped server comes
    // on a JACK thread a moment later, and until then the port list only looks stale.
    bool ServerAnswers() const {
        if (gone_) {
            return false;
        }
        QuietJack quiet;
        char* uuid = jack_get_uuid_for_client_name(client_, jack_get_client_name(client_));
        if (uuid == nullptr) {
            return false;
        }
        jack_free(uuid);
        return true;
    }
    // The port with this full name, or null; only while the server runs.
    jack_port_t* Port(const std::string& name) const {
        return gone_ ? nullptr : jack_port_by_name(client_, name.c_str());
    }
    // The length of one frame, rounded up to whole microseconds.
    std::uint64_t FrameUsecs() const {
        const std::uint64_t rate = std::max<std::uint64_t>(1, jack_get_sample_rate(client_));
        return (1000000 + rate - 1) / rate;
    }
    std::uint64_t LatencyUsecs() const {
        const double period = static_cast<double>(jack_get_buffer_size(client_)) /
                              static_cast<double>(jack_get_sample_rate(client_)) * 1e6;
        return std::max(kMinimumLatencyUsecs,
                        static_cast<std::uint64_t>(period * kLatencyPeriods + 0.5));
    }

    // The slot the output is written through from now on; false when all are taken.
    bool Attach(Output* output) {
        for (auto& slot : slots_) {
            Output* expected = nullptr;
            if (slot.compare_exchange_strong(expected, output)) {
                ++attached_;
                return true;
            }
        }
        return false;
    }
    // After this the server's thread no longer touches the output. serverAlive: false when the
    // server is known to have stopped, so that no cycle can be running.
    void Detach(Output* output, bool serverAlive) {
        for (auto& slot : slots_) {
            Output* expected = output;
            if (slot.compare_exchange_strong(expected, nullptr)) {
                --attached_;
            }
        }
        if (serverAlive) {
            WaitForCycleEnd();
        }
    }
    // On the opener's thread: joins the server's cycle unless already in it.
    bool Activate() {
        std::lock_guard<std::mutex> lock(activation_);
        if (!active_) {
            active_ = jack_activate(client_) == 0;
        }
        return active_;
    }
    // Leaves the server's cycle once no output is left, so that an idle program costs nothing.
    void DeactivateWhenUnused(bool serverAlive) {
        std::lock_guard<std::mutex> lock(activation_);
        if (active_ && attached_ == 0 && serverAlive && !gone_) {
            jack_deactivate(client_);
            active_ = false;
        }
    }
    bool Active() const { return active_; }
    // Cycles run to their end so far.
    std::uint64_t CyclesDone() const { return cyclesDone_.load(std::memory_order_acquire); }

  private:
    JackClient(jack_client_t* client, std::string name) : client_(client), name_(std::move(name)) {}

    // On a JACK thread.
    static void OnShutdown(void* self) { static_cast<JackClient*>(self)->gone_ = true; }

    // The server's real-time thread: no lock, no allocation. With no device open the cycle
    // costs a look at the slots.
    static int OnProcess(jack_nframes_t frames, void* arg) {
        auto* self = static_cast<JackClient*>(arg);
        self->inCycle_.fetch_add(1, std::memory_order_acq_rel);
        if (self->attached_.load(std::memory_order_acquire) > 0) {
            jack_nframes_t cycleFrame = 0;
            jack_time_t start = 0;
            jack_time_t next = 0;
            float periodUsecs = 0;
            jack_get_cycle_times(self->client_, &cycleFrame, &start, &next, &periodUsecs);
            const CycleTimes cycle{start, next, frames};
            for (auto& slot : self->slots_) {
                Output* output = slot.load(std::memory_order_acquire);
                if (output == nullptr) {
                    continue;
                }
                void* buffer = jack_port_get_buffer(output->port, frames);
                jack_midi_clear_buffer(buffer);
                if (!output->live.load(std::memory_order_relaxed)) {
                    // What is written before the connection carries messages is lost.
                    if (jack_port_connected(output->port) == 0) {
                        continue;
                    }
                    output->live.store(true, std::memory_order_release);
                }
                PortBufferWriter writer(buffer);
                output->queue.Place(cycle, writer);
            }
        }
        self->cyclesDone_.fetch_add(1, std::memory_order_acq_rel);
        return 0;
    }

    // Waits until a cycle that may have begun before now has ended.
    void WaitForCycleEnd() const {
        if (!active_ || gone_) {
            return;
        }
        const std::uint64_t begun = inCycle_.load(std::memory_order_acquire);
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (cyclesDone_.load(std::memory_order_acquire) < begun && !gone_ &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(200us);
        }
    }

    jack_client_t* client_;
    // The name it was opened under (JACK may have numbered it).
    std::string name_;
    std::atomic<bool> gone_{false};
    std::mutex activation_;
    std::atomic<bool> active_{false};
    std::array<std::atomic<Output*>, kMaxOutputs> slots_{};
    std::atomic<int> attached_{0};
    std::atomic<std::uint64_t> inCycle_{0};
    std::atomic<std::uint64_t> cyclesDone_{0};
};

}  // namespace

struct JackMidiPlatform::Impl {
    struct Port {
        std::string systemName;
        std::u16string shownName;
    };
    struct OpenOutput {
        std::shared_ptr<JackClient> client;
        std::unique_ptr<Output> output;
    };

    // A device the program has closed whose queue is still going out, and until when it may.
    struct Closing {
        OpenOutput output;
        std::chrono::steady_clock::time_point deadline;
        // The cycles done when its queue was first seen empty; 0 until then.
        std::uint64_t emptyAt = 0;
    };

    std::vector<Port> ports;
    bool listed = false;
    std::map<MidiOutHandle, OpenOutput> open;
    std::vector<Closing> closing;
    // The stamp of the latest message sent, to any device, and its port: later ones never get an
    // earlier one, nor the same frame on another port.
    std::uint64_t lastStamp = 0;
    MidiOutHandle lastStampHandle = 0;
    // Handles are never reused, so a stale handle never reaches another device.
    MidiOutHandle nextHandle = 1;
    // Null while no JACK server runs; replaced once its server has stopped.
    std::shared_ptr<JackClient> jack;

    // The client of a running JACK server, or null.
    JackClient* Client() {
        if (jack && jack->ServerGone()) {
            // libjack (1.9.21) crashes closing a client of a stopped server once a later client
            // open has failed. So while a device of that server is still open (and holds the
            // client), no new client is tried; the old one is closed before the next one opens.
            if (jack.use_count() > 1) {
                return nullptr;
            }
            jack.reset();
        }
        // The program was given another name (a session manager's): once no device uses the
        // client, it goes, and the next one takes the new name.
        if (jack && jack->Name() != OwnClientName() && open.empty()) {
            FinishClosing(true);
            if (jack.use_count() == 1) {
                jack.reset();
            }
        }
        if (!jack) {
            jack = JackClient::Open();
        }
        return jack.get();
    }

    void List() {
        ports.clear();
        listed = true;
        JackClient* client = Client();
        if (client == nullptr) {
            return;
        }
        const char** names =
            jack_get_ports(client->Handle(), nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput);
        if (names == nullptr) {
            return;
        }
        std::vector<PortNameParts> parts;
        for (const char** name = names; *name != nullptr; ++name) {
            PortNameParts split = SplitJackPortName(*name);
            if (IsOwnClient(split.client)) {
                continue;
            }
            ports.push_back({*name, {}});
            parts.push_back(std::move(split));
        }
        jack_free(names);
        const std::vector<std::u16string> shown =
            DeviceNames(parts, std::size(MidiOutCaps{}.szPname));
        for (std::size_t i = 0; i < ports.size(); ++i) {
            ports[i].shownName = shown[i];
        }
    }

    // A port name of ours that no open output uses yet: "Output", "Output-2", ...
    std::string FreePortName(jack_client_t* client) const {
        for (int n = 1;; ++n) {
            const std::string name =
                n == 1 ? std::string(kOwnPortName) : kOwnPortName + ("-" + std::to_string(n));
            const std::string full = std::string(jack_get_client_name(client)) + ":" + name;
            // A device just opened may not have registered its port yet.
            const bool taken = std::any_of(open.begin(), open.end(), [&name](const auto& entry) {
                return entry.second.output->portName == name;
            });
            if (!taken && jack_port_by_name(client, full.c_str()) == nullptr) {
                return name;
            }
        }
    }

    // Lets the queued messages go out, then closes the port. Used by OutClose and at the end.
    static void Close(OpenOutput& open) {
        Output& output = *open.output;
        JackClient& client = *open.client;
        const bool serverAlive = Drain(open);
        client.Detach(&output, serverAlive && !client.ServerGone());
        if (serverAlive && !client.ServerGone() && output.port != nullptr) {
            jack_port_unregister(client.Handle(), output.port);
        }
        client.DeactivateWhenUnused(serverAlive);
    }

    // Closing without waiting: the queue's last messages fall due up to a latency after they were
    // sent, and a pick of another device while playing must not hold the next tick back until
    // then. The port stays until its queue has gone out; it is closed by a later call of the
    // program's thread (FinishClosing) rather than by a thread of its own beside the openers.
    void CloseLater(OpenOutput&& output) {
        const std::uint64_t jackNow = jack_get_time();
        const std::uint64_t lastDue = output.output->queue.LastDueUsecs();
        const auto due = lastDue > jackNow ? std::chrono::microseconds(lastDue - jackNow)
                                           : std::chrono::microseconds(0);
        closing.push_back(
            {std::move(output), std::chrono::steady_clock::now() + due + kDrainGrace});
        FinishClosing();
    }
    // Closes the ports whose queue has gone out (or never will); all of them when wait is set,
    // waiting for each as a close did. Not while a device is still being opened: its opener
    // talks to the server meanwhile.
    void FinishClosing(bool wait = false) {
        if (closing.empty()) {
            return;
        }
        if (!wait) {
            for (const auto& [handle, opened] : open) {
                if (!opened.output->openerDone) {
                    return;
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(closing, [wait, now](Closing& entry) {
            Output& output = *entry.output.output;
            const JackClient& client = *entry.output.client;
            // A port keeps what it was last given for the cycles after it is no longer written:
            // the last messages would go out again. So the port goes only once a cycle has
            // written it empty after its queue ran dry.
            bool drained = false;
            if (output.queue.Empty()) {
                if (entry.emptyAt == 0) {
                    entry.emptyAt = client.CyclesDone() + 1;
                }
                drained = client.CyclesDone() > entry.emptyAt;
            }
            const bool finished =
                output.openerDone && (drained || client.ServerGone() || !client.Active() ||
                                      output.failure != kMidiOk || now > entry.deadline);
            if (!wait && !finished) {
                return false;
            }
            Close(entry.output);
            return true;
        });
    }

    // Whether the server answers, asked once the ports closed meanwhile are gone: while one of
    // ours is still connected to a port whose client has just gone, the server may not answer
    // for a moment, and a vanished port would be taken for a stopped server.
    bool ServerAnswersNow(const JackClient& client) {
        FinishClosing(true);
        return client.ServerAnswers();
    }

    // Waits until the queue has gone out; false when the server no longer answers.
    static bool Drain(OpenOutput& open) {
        Output& output = *open.output;
        JackClient& client = *open.client;
        if (output.opener.joinable()) {
            output.opener.join();
        }
        // The queue empties as its messages fall due; a device whose connection never came
        // alive gives up after a grace time, one whose server has gone at once.
        const bool serverAlive = client.ServerAnswers();
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t jackNow = jack_get_time();
        const std::uint64_t lastDue = output.queue.LastDueUsecs();
        const auto due = lastDue > jackNow ? std::chrono::microseconds(lastDue - jackNow)
                                           : std::chrono::microseconds(0);
        const auto deadline = now + due + kDrainGrace;
        while (serverAlive && !output.queue.Empty() && !client.ServerGone() && client.Active() &&
               output.failure == kMidiOk && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        // The cycle that wrote the last messages leaves them in the port; one more cycle writes
        // it empty, or they would go out again before the port is gone.
        const std::uint64_t emptied = client.CyclesDone() + 1;
        while (serverAlive && output.queue.Empty() && !client.ServerGone() && client.Active() &&
               client.CyclesDone() <= emptied && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        return serverAlive;
    }

    // A process that ends without closing its devices (the display went away and the toolkit
    // called exit) still lets the queued messages, the last Note Offs above all, go out: every
    // platform's queues are drained when the process exits.
    static std::mutex& LivingMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Impl*>& Living() {
        static std::vector<Impl*> living;
        return living;
    }
    void Register() {
        static std::once_flag once;
        std::call_once(once, [] { std::atexit(&Impl::DrainAtExit); });
        std::lock_guard<std::mutex> lock(LivingMutex());
        Living().push_back(this);
    }
    void Unregister() {
        std::lock_guard<std::mutex> lock(LivingMutex());
        std::erase(Living(), this);
    }
    static void DrainAtExit() {
        std::lock_guard<std::mutex> lock(LivingMutex());
        for (Impl* impl : Living()) {
            for (auto& [handle, open] : impl->open) {
                Drain(open);
            }
            for (Closing& entry : impl->closing) {
                Drain(entry.output);
            }
        }
    }
};

JackMidiPlatform::JackMidiPlatform() : impl_(std::make_unique<Impl>()) {
    impl_->Register();
}

JackMidiPlatform::~JackMidiPlatform() {
    impl_->Unregister();
    impl_->FinishClosing(true);
    for (auto& [handle, open] : impl_->open) {
        Impl::Close(open);
    }
}

std::uint32_t JackMidiPlatform::OutGetNumDevs() {
    impl_->FinishClosing();
    try {
        impl_->List();
    } catch (const std::exception&) {
        impl_->ports.clear();
    }
    return static_cast<std::uint32_t>(impl_->ports.size());
}

std::uint32_t JackMidiPlatform::OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) {
    if (!impl_->listed) {
        OutGetNumDevs();
    }
    if (deviceId >= impl_->ports.size()) {
        return kMidiBadDeviceId;
    }
    caps = CapsShowing(impl_->ports[deviceId].shownName);
    return kMidiOk;
}

std::uint32_t JackMidiPlatform::OutGetPortName(std::uint32_t deviceId, std::string& name) {
    if (!impl_->listed) {
        OutGetNumDevs();
    }
    if (deviceId >= impl_->ports.size()) {
        return kMidiBadDeviceId;
    }
    name = impl_->ports[deviceId].systemName;
    return kMidiOk;
}

std::uint32_t JackMidiPlatform::OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) {
    impl_->FinishClosing();
    // Ports still going out hold their places in the cycle: quick picks must not use them up.
    if (impl_->open.size() + impl_->closing.size() >= kMaxOutputs) {
        impl_->FinishClosing(true);
    }
    if (!impl_->listed) {
        OutGetNumDevs();
    }
    if (deviceId >= impl_->ports.size()) {
        return kMidiBadDeviceId;
    }
    JackClient* client = impl_->Client();
    if (client == nullptr) {
        return kMidiNoDriver;
    }
    const std::string& destination = impl_->ports[deviceId].systemName;
    if (client->Port(destination) == nullptr) {
        return impl_->ServerAnswersNow(*client) ? kMidiNoDevice : kMidiNoDriver;
    }
    try {
        Impl::OpenOutput open{impl_->jack, std::make_unique<Output>(client->LatencyUsecs())};
        Output& output = *open.output;
        output.destination = destination;
        output.portName = impl_->FreePortName(client->Handle());
        // Registering the port is a request the server answers (about two milliseconds here,
        // inside the tick that opens the device); the opener does it. A failure reaches the
        // next send.
        output.opener = std::thread([client, &output] {
            // Told on every way out, so that closing ports are finished only between opens.
            struct Done {
                Output& output;
                ~Done() { output.openerDone = true; }
            } done{output};
            output.port = jack_port_register(client->Handle(), output.portName.c_str(),
                                             JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            if (output.port == nullptr) {
                output.failure = client->ServerAnswers() ? kMidiError : kMidiNoDriver;
                return;
            }
            if (!client->Attach(&output)) {
                jack_port_unregister(client->Handle(), output.port);
                output.port = nullptr;
                output.failure = kMidiAllocated;
                return;
            }
            if (!client->Activate()) {
                output.failure = client->ServerAnswers() ? kMidiError : kMidiNoDriver;
            } else {
                const int connected = jack_connect(client->Handle(), jack_port_name(output.port),
                                                   output.destination.c_str());
                if (connected != 0 && connected != EEXIST) {
                    output.failure = client->ServerAnswers() ? kMidiNoDevice : kMidiNoDriver;
                }
            }
        });
        const MidiOutHandle opened = impl_->nextHandle++;
        impl_->open.emplace(opened, std::move(open));
        handle = opened;
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    } catch (const std::system_error&) {
        return kMidiNoMemory;  // no thread for the opener
    }
}

std::uint32_t JackMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message,
                                            DueTime due) {
    impl_->FinishClosing();
    const auto found = impl_->open.find(handle);
    if (found == impl_->open.end()) {
        return kMidiInvalidHandle;
    }
    std::uint8_t bytes[3];
    const int length = ShortMessageBytes(message, bytes);
    if (length == 0) {
        return kMidiInvalidParam;
    }
    JackClient& client = *found->second.client;
    Output& output = *found->second.output;
    if (client.ServerGone()) {
        return kMidiNoDriver;
    }
    if (const std::uint32_t failure = output.failure; failure != kMidiOk) {
        return failure;
    }
    if (client.Port(output.destination) == nullptr) {
        return impl_->ServerAnswersNow(client) ? kMidiNoDevice : kMidiNoDriver;
    }
    // Stamped with the server's own clock, which is not the one std::chrono reads, at the time
    // the message was due when a tick sends it.
    const std::uint64_t serverNow = jack_get_time();
    const std::int64_t dueUsecs =
        std::chrono::duration_cast<std::chrono::microseconds>(due).count();
    const std::uint64_t earliest =
        NextStampFloor(impl_->lastStamp, handle == impl_->lastStampHandle, client.FrameUsecs());
    const std::uint64_t stamp = StampTime(serverNow, dueUsecs == 0 ? 0 : MonotonicUsecs(), dueUsecs,
                                          output.queue.LatencyUsecs(), earliest);
    impl_->lastStamp = stamp;
    impl_->lastStampHandle = handle;
    if (!output.queue.Send(bytes, static_cast<std::size_t>(length), stamp)) {
        return kMidiNotReady;
    }
    return kMidiOk;
}

std::uint32_t JackMidiPlatform::OutClose(MidiOutHandle handle) {
    const auto found = impl_->open.find(handle);
    if (found == impl_->open.end()) {
        return kMidiInvalidHandle;
    }
    // Nothing the server may report here leaves the port open, so closing always succeeds.
    Impl::OpenOutput closed = std::move(found->second);
    impl_->open.erase(found);
    impl_->CloseLater(std::move(closed));
    return kMidiOk;
}

std::uint32_t JackMidiPlatform::GetErrorText(std::uint32_t code, std::u16string& text) {
    const char* message = nullptr;
    switch (code) {
        case kMidiError:
            message = "The MIDI system reported an error.";
            break;
        case kMidiBadDeviceId:
            message = "There is no MIDI output device with this number.";
            break;
        case kMidiAllocated:
            message = "Too many MIDI output devices are open at the same time.";
            break;
        case kMidiInvalidHandle:
            message = "The MIDI output device is not open.";
            break;
        case kMidiNoDriver:
            message =
                "The MIDI service of this device (ALSA sequencer or JACK server) is not "
                "running.";
            break;
        case kMidiNoMemory:
            message = "There is not enough memory for the MIDI output.";
            break;
        case kMidiInvalidParam:
            message = "The MIDI message is not a complete short message.";
            break;
        case kMidiNotReady:
            message =
                "The MIDI output device cannot take a message now: too many are waiting to go "
                "out.";
            break;
        case kMidiNoDevice:
            message = "The MIDI output device is no longer there.";
            break;
        default:
            return kNoText;
    }
    text = Utf8ToUtf16(message);
    return kMidiOk;
}

}  // namespace mt
