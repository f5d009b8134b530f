#include "tests/support/TimebaseMaster.h"

#include <stdexcept>

namespace mt::test {

TimebaseMaster::TimebaseMaster(double bpm, const std::string& clientName) : bpm_(bpm) {
    client_ = jack_client_open(clientName.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) {
        throw std::runtime_error("the timebase master cannot join the JACK server");
    }
    jack_set_process_callback(client_, &TimebaseMaster::OnProcess, this);
    if (jack_activate(client_) != 0 ||
        jack_set_timebase_callback(client_, 0, &TimebaseMaster::OnTimebase, this) != 0) {
        jack_client_close(client_);
        throw std::runtime_error("the server did not make the test's client the timebase master");
    }
}

TimebaseMaster::~TimebaseMaster() {
    jack_release_timebase(client_);
    jack_client_close(client_);
}

void TimebaseMaster::SetTempo(double bpm) {
    bpm_.store(bpm);
}

void TimebaseMaster::Start() {
    jack_transport_start(client_);
}

void TimebaseMaster::Stop() {
    jack_transport_stop(client_);
}

void TimebaseMaster::Locate(std::uint64_t frame) {
    jack_transport_locate(client_, static_cast<jack_nframes_t>(frame));
}

void TimebaseMaster::Loop(std::uint64_t start, std::uint64_t end) {
    loopStart_.store(start);
    loopEnd_.store(end);
}

void TimebaseMaster::OnTimebase(jack_transport_state_t /*state*/, jack_nframes_t /*frames*/,
                                jack_position_t* pos, int /*newPosition*/, void* self) {
    auto* master = static_cast<TimebaseMaster*>(self);
    constexpr double kTicksPerBeat = 1920;
    constexpr std::int64_t kBeatsPerBar = 4;
    const double bpm = master->bpm_.load();
    const double rate = pos->frame_rate > 0 ? pos->frame_rate : 48000;
    // Every frame from frame 0 at the tempo now, never from the cycle before (which a relocation
    // by another program may have left with anything in it).
    const auto ticks = static_cast<std::int64_t>(static_cast<double>(pos->frame) * bpm *
                                                 kTicksPerBeat / (60.0 * rate));
    const std::int64_t beats = ticks / static_cast<std::int64_t>(kTicksPerBeat);
    const std::int64_t bar = beats / kBeatsPerBar;
    pos->valid = JackPositionBBT;
    pos->bar = static_cast<std::int32_t>(bar + 1);
    pos->beat = static_cast<std::int32_t>(beats % kBeatsPerBar + 1);
    pos->tick = static_cast<std::int32_t>(ticks % static_cast<std::int64_t>(kTicksPerBeat));
    pos->bar_start_tick = static_cast<double>(bar * kBeatsPerBar) * kTicksPerBeat;
    pos->beats_per_bar = kBeatsPerBar;
    pos->beat_type = 4;
    pos->ticks_per_beat = kTicksPerBeat;
    pos->beats_per_minute = bpm;
}

int TimebaseMaster::OnProcess(jack_nframes_t frames, void* self) {
    auto* master = static_cast<TimebaseMaster*>(self);
    jack_position_t pos;
    const bool rolling = jack_transport_query(master->client_, &pos) == JackTransportRolling;
    const jack_nframes_t frame = jack_last_frame_time(master->client_);
    if (rolling && (!master->wasRolling_ ||
                    pos.frame != master->lastPosition_ + (frame - master->lastFrame_))) {
        const std::size_t n = master->rollCount_.load();
        if (n < kRolls) {
            master->rolls_[n] = {frame, pos.frame};
            master->rollCount_.store(n + 1);
        }
    }
    master->wasRolling_ = rolling;
    master->lastFrame_ = frame;
    master->lastPosition_ = pos.frame;

    const std::uint64_t end = master->loopEnd_.load();
    if (end == 0 || !rolling) {
        return 0;
    }
    // The next cycle would reach the end: the loop's start is asked for it.
    if (pos.frame + frames <= end && pos.frame + 2ULL * frames > end) {
        jack_transport_locate(master->client_,
                              static_cast<jack_nframes_t>(master->loopStart_.load()));
        master->wraps_.fetch_add(1);
    }
    return 0;
}

std::vector<TimebaseMaster::Roll> TimebaseMaster::Rolls() const {
    const std::size_t n = rollCount_.load();
    return {rolls_.begin(), rolls_.begin() + static_cast<std::ptrdiff_t>(n)};
}

}  // namespace mt::test
