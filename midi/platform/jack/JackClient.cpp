#include "midi/platform/jack/JackClient.h"

#include <jack/jack.h>
#include <jack/transport.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "midi/platform/PortNames.h"
#include "midi/platform/jack/JackInput.h"
#include "midi/platform/jack/JackPort.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// The fixed latency from send to frame, in periods of the server. It must cover the wait for the
// next cycle (up to one period), a cycle that starts late on a busy machine, and, for the note
// that opens the device, joining the server's cycle and the new connection going live. See
// kMinimumLatencyUsecs.
constexpr unsigned kLatencyPeriods = 3;
// What the first note waits for behind its send: the client joining the cycle, the connection
// made and going live. Each is a request the server answers at a cycle, so it takes some periods,
// and far more on a busy machine (35 to 140 ms, median 55 to 75, on two cores under a load of
// 20). The minimum weighs covering it against delaying every note.
constexpr std::uint64_t kMinimumLatencyUsecs = 30000;
// How long the end of a client waits for the server to let it go; a server that answers takes
// a few cycles.
constexpr auto kCloseLimit = 1000ms;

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

// A flag one thread sets and another waits for, a bounded time; shared, so that a thread left
// behind can still set it.
struct Flag {
    std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    bool value = false;

    void Set(bool to) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            set = true;
            value = to;
        }
        changed.notify_all();
    }
    // Whether it was set within limit.
    bool WaitFor(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return set; });
    }
};

// The server's thread, while we are the timebase master.
void OnTimebase(jack_transport_state_t /*state*/, jack_nframes_t /*frames*/,
                jack_position_t* position, int /*newPosition*/, void* client) {
    static_cast<const JackClient*>(client)->FillTimebase(position);
}

// The living clients, for the end of the process. Never destroyed: the end of the process
// reads them after static objects may have gone.
std::mutex& RegistryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::vector<JackClient*>& Living() {
    static auto* living = new std::vector<JackClient*>;
    return *living;
}

}  // namespace

std::shared_ptr<JackClient> JackClient::Open() {
    const std::string name = OwnClientName();
    jack_client_t* client = nullptr;
    {
        QuietJack quiet;
        client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    }
    if (client == nullptr) {
        return nullptr;
    }
    std::shared_ptr<JackClient> opened(new JackClient(client, name), &JackClient::CloseAndDelete);
    jack_on_shutdown(client, &JackClient::OnShutdown, opened.get());
    if (jack_set_process_callback(client, &JackClient::OnProcess, opened.get()) != 0) {
        return nullptr;
    }
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(&JackClient::SendAllAtExit); });
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Living().push_back(opened.get());
    return opened;
}

JackClient::JackClient(jack_client_t* client, std::string requestedName)
    : client_(client), requestedName_(std::move(requestedName)) {}

JackClient::~JackClient() {
    // A client still active after the server went cannot be deactivated any more.
    if (active_ && !gone_) {
        Request([this] { jack_deactivate(client_); });
    }
    Request([this] { jack_client_close(client_); });
}

void JackClient::CloseAndDelete(JackClient* client) {
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        std::erase(Living(), client);
    }
    auto done = std::make_shared<Flag>();
    try {
        std::thread closer([client, done] {
            delete client;
            done->Set(true);
        });
        if (done->WaitFor(kCloseLimit)) {
            closer.join();
        } else {
            closer.detach();  // the process may end without it
        }
    } catch (const std::system_error&) {
        delete client;  // no thread to spare: close here
    }
}

std::string JackClient::Name() const {
    return jack_get_client_name(client_);
}

bool JackClient::ServerAnswers(std::chrono::milliseconds limit) {
    // A question left unanswered is not asked again; its answer, should it come, clears it.
    if (ServerGone()) {
        return false;
    }
    auto answer = std::make_shared<Flag>();
    const std::string name = Name();
    try {
        // The question may never be answered: it is asked on a thread that may be left behind,
        // and that keeps what it uses.
        std::thread asker([this, name, answer] {
            // The client is not destroyed while a request is being made (the destructor makes
            // requests): after this one the thread uses only what it shares.
            const bool answered = Request([this, &name] {
                QuietJack quiet;
                char* uuid = jack_get_uuid_for_client_name(client_, name.c_str());
                unresponsive_ = false;
                if (uuid == nullptr) {
                    return false;
                }
                jack_free(uuid);
                return true;
            });
            answer->Set(answered);
        });
        if (!answer->WaitFor(limit)) {
            asker.detach();
            unresponsive_ = true;
            return false;
        }
        asker.join();
    } catch (const std::system_error&) {
        return false;
    }
    return answer->value;
}

jack_port_t* JackClient::Port(const std::string& name) const {
    return ServerGone() ? nullptr : jack_port_by_name(client_, name.c_str());
}

std::uint64_t JackClient::FrameUsecs() const {
    const std::uint64_t rate = std::max<std::uint64_t>(1, jack_get_sample_rate(client_));
    return (1000000 + rate - 1) / rate;
}

std::uint64_t JackClient::LatencyUsecs() const {
    const double period = static_cast<double>(jack_get_buffer_size(client_)) /
                          static_cast<double>(jack_get_sample_rate(client_)) * 1e6;
    return std::max(kMinimumLatencyUsecs,
                    static_cast<std::uint64_t>(period * kLatencyPeriods + 0.5));
}

std::uint32_t JackClient::SampleRate() const {
    return jack_get_sample_rate(client_);
}

std::uint32_t JackClient::FrameAt(std::uint64_t usecs) const {
    return jack_time_to_frames(client_, usecs);
}

std::uint64_t JackClient::UsecsAt(std::uint32_t frame) const {
    return jack_frames_to_time(client_, frame);
}

std::uint32_t JackClient::FrameNow() const {
    // The two readings belong to one cycle when the cycle's frame is the same on both sides.
    for (;;) {
        const jack_nframes_t cycle = jack_last_frame_time(client_);
        const jack_nframes_t since = jack_frames_since_cycle_start(client_);
        if (jack_last_frame_time(client_) == cycle) {
            return cycle + since;
        }
    }
}

bool JackClient::Attach(JackPort* port) {
    for (auto& slot : slots_) {
        JackPort* expected = nullptr;
        if (slot.compare_exchange_strong(expected, port)) {
            ++attached_;
            return true;
        }
    }
    return false;
}

void JackClient::Detach(JackPort* port) {
    for (auto& slot : slots_) {
        JackPort* expected = port;
        if (slot.compare_exchange_strong(expected, nullptr)) {
            --attached_;
        }
    }
    WaitForCycleEnd();
}

bool JackClient::AttachInput(JackInput* input) {
    JackInput* expected = nullptr;
    return input_.compare_exchange_strong(expected, input);
}

void JackClient::DetachInput(JackInput* input) {
    JackInput* expected = input;
    input_.compare_exchange_strong(expected, nullptr);
    WaitForCycleEnd();
}

bool JackClient::Activate() {
    std::lock_guard<std::mutex> lock(activation_);
    if (!active_) {
        active_ = Request([this] { return jack_activate(client_) == 0; });
    }
    return active_;
}

void JackClient::DeactivateWhenUnused() {
    std::lock_guard<std::mutex> lock(activation_);
    if (active_ && attached_ == 0 && input_.load() == nullptr && watchers_ == 0 && !master_ &&
        !ServerGone()) {
        Request([this] { jack_deactivate(client_); });
        active_ = false;
    }
}

void JackClient::Adopt(JackPort* port) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    adopted_.push_back(port);
}

void JackClient::Release(JackPort* port) {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::erase(adopted_, port);
}

void JackClient::SendAllAtExit() {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    for (JackClient* client : Living()) {
        for (JackPort* port : client->adopted_) {
            port->WaitUntilSent();
        }
    }
}

void JackClient::OnShutdown(void* self) {
    auto* client = static_cast<JackClient*>(self);
    client->gone_ = true;
    client->master_ = false;
}

int JackClient::OnProcess(std::uint32_t frames, void* arg) {
    auto* self = static_cast<JackClient*>(arg);
    self->inCycle_.fetch_add(1, std::memory_order_acq_rel);
    // With no device open the cycle costs a look at the slots.
    if (self->attached_.load(std::memory_order_acquire) > 0) {
        jack_nframes_t cycleFrame = 0;
        jack_time_t start = 0;
        jack_time_t next = 0;
        float periodUsecs = 0;
        jack_get_cycle_times(self->client_, &cycleFrame, &start, &next, &periodUsecs);
        const CycleTimes cycle{start, next, frames, cycleFrame};
        for (auto& slot : self->slots_) {
            if (JackPort* port = slot.load(std::memory_order_acquire)) {
                port->Process(frames, cycle);
            }
        }
    }
    if (JackInput* input = self->input_.load(std::memory_order_acquire)) {
        input->Process(frames);
    }
    if (self->watchers_.load(std::memory_order_acquire) > 0) {
        self->ReadTransport(frames);
    }
    self->cyclesDone_.fetch_add(1, std::memory_order_acq_rel);
    return 0;
}

bool JackClient::WatchTransport(bool on) {
    if (!on) {
        if (watchers_ > 0) {
            --watchers_;
        }
        DeactivateWhenUnused();
        return true;
    }
    ++watchers_;
    if (!Activate()) {
        --watchers_;
        return false;
    }
    return true;
}

void JackClient::ReadTransport(std::uint32_t frames) {
    jack_position_t position{};
    const jack_transport_state_t state = jack_transport_query(client_, &position);
    jack_nframes_t cycleFrame = 0;
    jack_time_t start = 0;
    jack_time_t next = 0;
    float periodUsecs = 0;
    jack_get_cycle_times(client_, &cycleFrame, &start, &next, &periodUsecs);
    // The server's clock is not the one due times are on (CLOCK_MONOTONIC): both read now give
    // the step from one to the other.
    const jack_time_t serverNow = jack_get_time();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t monotonicNs =
        static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    const std::int64_t offsetNs = monotonicNs - static_cast<std::int64_t>(serverNow) * 1000;

    if (transportCycles_ == 0) {
        frame64_ = cycleFrame;
    } else {
        frame64_ += static_cast<std::uint32_t>(cycleFrame - lastFrame32_);
    }
    lastFrame32_ = cycleFrame;
    ++transportCycles_;

    TransportSnapshot& out = transport_.Back();
    out.Cycle = transportCycles_;
    out.Rolling = state == JackTransportRolling;
    out.Starting = state == JackTransportStarting;
    out.Position = position.frame;
    out.CycleFrame = frame64_;
    out.CycleTime = DueTime(static_cast<std::int64_t>(start) * 1000 + offsetNs);
    out.FrameNs = frames > 0 && next > start
                      ? static_cast<double>(next - start) * 1000.0 / static_cast<double>(frames)
                      : 1e9 / std::max<double>(1, position.frame_rate);
    out.FrameRate = position.frame_rate;
    out.PeriodFrames = frames;
    out.HasBbt = (position.valid & JackPositionBBT) != 0;
    if (out.HasBbt) {
        out.Bar = position.bar;
        out.Beat = position.beat;
        out.Tick = position.tick;
        out.BarStartTick = position.bar_start_tick;
        out.BeatsPerBar = position.beats_per_bar;
        out.BeatType = position.beat_type;
        out.TicksPerBeat = position.ticks_per_beat;
        out.BeatsPerMinute = position.beats_per_minute;
    }
    transport_.Publish();
}

int JackClient::BecomeTimebaseMaster(bool takeOver) {
    if (ServerGone()) {
        return ENOTCONN;
    }
    if (!Activate()) {
        return EIO;
    }
    const int result = Request([this, takeOver] {
        return jack_set_timebase_callback(client_, takeOver ? 0 : 1, &OnTimebase, this);
    });
    master_ = result == 0;
    if (!master_) {
        DeactivateWhenUnused();
    }
    return result;
}

void JackClient::ReleaseTimebase() {
    if (!master_) {
        return;
    }
    if (!ServerGone()) {
        Request([this] { jack_release_timebase(client_); });
    }
    master_ = false;
    DeactivateWhenUnused();
}

void JackClient::SetTimebaseTempo(const TimebaseTempo& tempo) {
    masterBpm_ = tempo.BeatsPerMinute;
    masterBeatsPerBar_ = tempo.BeatsPerBar;
}

void JackClient::FillTimebase(jack_position_t* pos) const {
    const JackClient* self = this;
    constexpr double kTicksPerBeat = 1920;
    const double bpm = self->masterBpm_.load(std::memory_order_relaxed);
    const std::int64_t beatsPerBar =
        std::max<std::int32_t>(1, self->masterBeatsPerBar_.load(std::memory_order_relaxed));
    // From frame 0 at the tempo now, so that every frame has one bar, beat and tick whichever
    // way it was reached (rolling, located, after a tempo change).
    const double rate = std::max<double>(1, pos->frame_rate);
    const auto ticks = static_cast<std::int64_t>(static_cast<double>(pos->frame) * bpm *
                                                 kTicksPerBeat / (60.0 * rate));
    const std::int64_t beats = ticks / static_cast<std::int64_t>(kTicksPerBeat);
    const std::int64_t bar = beats / beatsPerBar;
    pos->valid = static_cast<jack_position_bits_t>(pos->valid | JackPositionBBT);
    pos->bar = static_cast<std::int32_t>(bar + 1);
    pos->beat = static_cast<std::int32_t>(beats % beatsPerBar + 1);
    pos->tick = static_cast<std::int32_t>(ticks % static_cast<std::int64_t>(kTicksPerBeat));
    pos->bar_start_tick = static_cast<double>(bar * beatsPerBar) * kTicksPerBeat;
    pos->beats_per_bar = static_cast<float>(beatsPerBar);
    pos->beat_type = 4;
    pos->ticks_per_beat = kTicksPerBeat;
    pos->beats_per_minute = bpm;
}

void JackClient::WaitForCycleEnd() const {
    if (!active_ || ServerGone()) {
        return;
    }
    const std::uint64_t begun = inCycle_.load(std::memory_order_acquire);
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (cyclesDone_.load(std::memory_order_acquire) < begun && !ServerGone() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200us);
    }
}

}  // namespace mt
