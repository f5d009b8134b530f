#include "midi/platform/jack/JackTransport.h"

#include <jack/jack.h>
#include <jack/transport.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "midi/platform/jack/JackClient.h"
#include "midi/platform/jack/TripleBuffer.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// How often a lost server is looked for again while the transport is watched.
constexpr auto kRetryInterval = 1s;
constexpr const char* kNoServer = "No JACK server is running.";

}  // namespace

// The transport's part of the program's JACK client: while it is watched it reads the transport
// in the server's cycle and hands the reading over without a lock; as the timebase master it fills
// bar, beat and tick. It takes part in the client's cycle while watched or leading.
class JackTransportClient final : public JackCycleUser {
  public:
    explicit JackTransportClient(std::shared_ptr<JackClient> jack) : jack_(std::move(jack)) {}
    ~JackTransportClient() {
        if (master_ && !ServerGone()) {
            jack_->Request([this] { jack_release_timebase(jack_->Handle()); });
        }
        master_ = false;
        watchers_ = 0;
        LetGoWhenUnused();
    }
    JackTransportClient(const JackTransportClient&) = delete;
    JackTransportClient& operator=(const JackTransportClient&) = delete;

    jack_client_t* Handle() const { return jack_->Handle(); }
    bool ServerGone() const { return jack_->ServerGone(); }
    std::uint64_t LatencyUsecs() const { return jack_->LatencyUsecs(); }

    // While anyone watches it (counted), the server's cycle reads it and hands the reading over
    // without a lock; the client stays in the cycle for it. Watching joins the cycle (a request);
    // false when that failed.
    bool WatchTransport(bool on);
    // The newest reading; false before the first. One reading thread.
    bool LatestTransport(TransportSnapshot& snapshot) { return transport_.Read(snapshot); }
    // Becomes the timebase master (conditionally: only while no other program is), fills bar,
    // beat and tick from the frame at the tempo SetTimebaseTempo gave. 0, EBUSY when another
    // master is there, or another error. Requests.
    int BecomeTimebaseMaster(bool takeOver);
    void ReleaseTimebase();
    bool TimebaseMaster() const { return master_ && !ServerGone(); }
    void SetTimebaseTempo(const TimebaseTempo& tempo);
    // The server's thread, as the timebase master: bar, beat and tick of the position's frame.
    // No lock, no allocation.
    void FillTimebase(jack_position_t* position) const;

    // The server's thread: the transport read into the next snapshot. No lock, no allocation.
    void Process(std::uint32_t frames, const CycleTimes& cycle) override;

  private:
    // Takes part in the client's cycle (a request); false when the server did not let it.
    bool Hold() {
        if (!attached_) {
            attached_ = jack_->Attach(this);
        }
        return attached_ && jack_->Activate();
    }
    // Leaves the cycle once no one watches or leads.
    void LetGoWhenUnused() {
        if (attached_ && watchers_ == 0 && !master_) {
            jack_->Detach(this);
            attached_ = false;
            jack_->DeactivateWhenUnused();
        }
    }

    const std::shared_ptr<JackClient> jack_;
    bool attached_ = false;
    std::atomic<int> watchers_{0};
    TripleBuffer<TransportSnapshot> transport_;
    // The server's thread only: cycles read and the frame counter widened to 64 bits.
    std::uint64_t transportCycles_ = 0;
    std::uint64_t frame64_ = 0;
    std::uint32_t lastFrame32_ = 0;
    std::atomic<bool> master_{false};
    std::atomic<double> masterBpm_{120.0};
    std::atomic<std::int32_t> masterBeatsPerBar_{4};
};

namespace {

// The server's thread, while we are the timebase master.
void OnTimebase(jack_transport_state_t /*state*/, jack_nframes_t /*frames*/,
                jack_position_t* position, int /*newPosition*/, void* client) {
    static_cast<const JackTransportClient*>(client)->FillTimebase(position);
}

}  // namespace

bool JackTransportClient::WatchTransport(bool on) {
    if (!on) {
        if (watchers_ > 0) {
            --watchers_;
        }
        LetGoWhenUnused();
        return true;
    }
    ++watchers_;
    if (!Hold()) {
        --watchers_;
        LetGoWhenUnused();
        return false;
    }
    return true;
}

void JackTransportClient::Process(std::uint32_t frames, const CycleTimes& cycle) {
    if (watchers_.load(std::memory_order_acquire) == 0) {
        return;  // held only as the timebase master
    }
    jack_position_t position{};
    const jack_transport_state_t state = jack_transport_query(jack_->Handle(), &position);
    const jack_nframes_t cycleFrame = cycle.startFrame;
    const jack_time_t start = cycle.startUsecs;
    const jack_time_t next = cycle.nextUsecs;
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

int JackTransportClient::BecomeTimebaseMaster(bool takeOver) {
    if (ServerGone()) {
        return ENOTCONN;
    }
    if (!Hold()) {
        LetGoWhenUnused();
        return EIO;
    }
    const int result = jack_->Request([this, takeOver] {
        return jack_set_timebase_callback(jack_->Handle(), takeOver ? 0 : 1, &OnTimebase, this);
    });
    master_ = result == 0;
    if (!master_) {
        LetGoWhenUnused();
    }
    return result;
}

void JackTransportClient::ReleaseTimebase() {
    if (!master_) {
        return;
    }
    if (!ServerGone()) {
        jack_->Request([this] { jack_release_timebase(jack_->Handle()); });
    }
    master_ = false;
    LetGoWhenUnused();
}

void JackTransportClient::SetTimebaseTempo(const TimebaseTempo& tempo) {
    masterBpm_ = tempo.BeatsPerMinute;
    masterBeatsPerBar_ = tempo.BeatsPerBar;
}

void JackTransportClient::FillTimebase(jack_position_t* pos) const {
    const JackTransportClient* self = this;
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

JackTransport::JackTransport(ClientSource source) : source_(std::move(source)) {}

JackTransport::~JackTransport() {
    Detach();
}

void JackTransport::Detach() {
    if (client_) {
        if (master_) {
            client_->ReleaseTimebase();
        }
        if (watching_) {
            client_->WatchTransport(false);
        }
    }
    client_.reset();
    source_ = nullptr;
}

bool JackTransport::LetGoForRename() {
    if (!client_) {
        return false;
    }
    if (master_) {
        client_->ReleaseTimebase();
    }
    if (watching_) {
        client_->WatchTransport(false);
    }
    client_.reset();
    renaming_ = true;
    return true;
}

void JackTransport::TakeUp(std::shared_ptr<JackClient> client) {
    if (!renaming_) {
        return;
    }
    renaming_ = false;
    if (client) {
        client_ = std::make_unique<JackTransportClient>(std::move(client));
    }
    if (!client_) {
        master_ = false;
        nextTry_ = std::chrono::steady_clock::now();
        return;
    }
    if (watching_ && !client_->WatchTransport(true)) {
        reason_ = "The JACK server did not let the program take part in its cycle.";
    }
    if (master_) {
        // Only in no other program's place: one that took it meanwhile keeps it.
        client_->SetTimebaseTempo(tempo_);
        master_ = client_->BecomeTimebaseMaster(false) == 0;
    }
    LetGoWhenUnused();
}

JackTransportClient* JackTransport::Client() {
    if (client_ && client_->ServerGone()) {
        client_.reset();  // the back end opens the next one only once no one holds this
    }
    if (!client_ && source_) {
        if (std::shared_ptr<JackClient> jack = source_()) {
            client_ = std::make_unique<JackTransportClient>(std::move(jack));
        } else {
            reason_ = kNoServer;
        }
    }
    return client_.get();
}

void JackTransport::LetGoWhenUnused() {
    if (!watching_ && !master_) {
        client_.reset();
    }
}

bool JackTransport::Watch(bool on) {
    if (!on) {
        if (watching_ && client_) {
            client_->WatchTransport(false);
        }
        watching_ = false;
        lost_ = false;
        LetGoWhenUnused();
        return true;
    }
    if (watching_ && client_ && !client_->ServerGone()) {
        return true;
    }
    watching_ = false;
    JackTransportClient* client = Client();
    if (client == nullptr) {
        return false;
    }
    if (!client->WatchTransport(true)) {
        reason_ = "The JACK server did not let the program take part in its cycle.";
        LetGoWhenUnused();
        return false;
    }
    watching_ = true;
    return true;
}

bool JackTransport::Read(TransportSnapshot& snapshot) {
    if (!watching_) {
        return false;
    }
    if (client_ && client_->ServerGone()) {
        master_ = false;
        lost_ = true;
        client_.reset();
        nextTry_ = std::chrono::steady_clock::now();
    }
    if (!client_) {
        // The server went: watching goes on once one answers again.
        const auto now = std::chrono::steady_clock::now();
        if (now < nextTry_) {
            return false;
        }
        nextTry_ = now + kRetryInterval;
        watching_ = false;
        if (!Watch(true)) {
            watching_ = true;  // still wanted
            return false;
        }
        lost_ = false;
    }
    if (!client_->LatestTransport(snapshot)) {
        return false;
    }
    // As the output reckons it for a line of frames (JackMidiPlatform).
    snapshot.LatencyFrames = client_->LatencyUsecs() * snapshot.FrameRate / 1000000;
    return true;
}

void JackTransport::Start() {
    if (JackTransportClient* client = Client()) {
        jack_transport_start(client->Handle());
    }
    LetGoWhenUnused();
}

void JackTransport::Stop() {
    if (JackTransportClient* client = Client()) {
        jack_transport_stop(client->Handle());
    }
    LetGoWhenUnused();
}

void JackTransport::Locate(std::uint64_t frame) {
    if (JackTransportClient* client = Client()) {
        jack_transport_locate(client->Handle(), static_cast<jack_nframes_t>(frame));
    }
    LetGoWhenUnused();
}

Transport::MasterResult JackTransport::BecomeMaster(bool takeOver) {
    JackTransportClient* client = Client();
    if (client == nullptr) {
        return MasterResult::Failed;
    }
    client->SetTimebaseTempo(tempo_);
    const int result = client->BecomeTimebaseMaster(takeOver);
    master_ = result == 0;
    if (master_) {
        return MasterResult::Master;
    }
    LetGoWhenUnused();
    if (result == EBUSY) {
        reason_ = "Another program is the JACK timebase master.";
        return MasterResult::OtherIsMaster;
    }
    reason_ = "The JACK server did not make the program its timebase master.";
    return MasterResult::Failed;
}

void JackTransport::ReleaseMaster() {
    if (master_ && client_) {
        client_->ReleaseTimebase();
    }
    master_ = false;
    LetGoWhenUnused();
}

bool JackTransport::IsMaster() const {
    return master_ && client_ && client_->TimebaseMaster();
}

void JackTransport::SetTempo(const TimebaseTempo& tempo) {
    tempo_ = tempo;
    if (client_) {
        client_->SetTimebaseTempo(tempo);
    }
}

}  // namespace mt
