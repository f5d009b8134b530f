#include "conductor/LinkLeader.h"

#include <algorithm>
#include <cmath>

#include "sequencer/SequenceGrid.h"
#include "settings/DesignedSettings.h"

namespace mt {
namespace {

// A beat this close to a boundary is on it (the session's times are whole microseconds).
constexpr double kOnTheBeat = 1e-6;
constexpr double kStepsPerBeat = 4.0;

}  // namespace

LinkLeader::LinkLeader(LinkSession* session, PlaybackEngine& engine, PatternAccess& pattern,
                       BpmBox& box, MidiSender& sender, DueClock& due)
    : session_(session),
      engine_(engine),
      pattern_(pattern),
      box_(box),
      sender_(sender),
      due_(due) {}

const char* LinkLeader::SettingName() const {
    return kSettingAbletonLink;
}

std::string LinkLeader::Reason() const {
    return "this program was built without Ableton Link.";
}

std::optional<std::size_t> LinkLeader::Peers() const {
    if (session_ == nullptr || !session_->Enabled()) {
        return std::nullopt;
    }
    return session_->Peers();
}

bool LinkLeader::Begin(float ownTempo) {
    own_ = ownTempo;
    playing_ = false;
    lastPlayed_.reset();
    session_->SetEnabled(true);
    GiveTempo(due_.Now());
    // A session found playing is joined at its next quantum boundary, as a peer's start is.
    seenPlaying_ = false;
    return true;
}

void LinkLeader::End() {
    if (session_ == nullptr) {
        return;
    }
    session_->SetEnabled(false);
    StopPlaying();
}

void LinkLeader::SetOwnTempo(float bpm) {
    own_ = bpm;
    if (session_ != nullptr && session_->Enabled()) {
        const DueTime now = due_.Now();
        GiveTempo(now);
        if (playing_) {
            Regrid(now);
        }
    }
}

void LinkLeader::GiveTempo(DueTime at) {
    // Below Link's range the session plays twice our tempo and we every other of its sixteenths.
    share_ = own_ < LinkSession::kMinTempo ? 0.5 : 1.0;
    session_->SetTempo(static_cast<double>(own_) / share_, at);
    // Read back: the session keeps its tempo as whole microseconds a beat.
    seenTempo_ = session_->Tempo();
}

void LinkLeader::TakeTempo(double sessionBpm) {
    seenTempo_ = sessionBpm;
    share_ = sessionBpm > static_cast<double>(kMaxBpm) ? 0.5 : 1.0;
    const double shown = std::round(sessionBpm * share_ * 10.0) / 10.0;
    own_ = ClampBpm(static_cast<float>(shown));
    box_.SetValue(own_);
}

void LinkLeader::Play() {
    const DueTime now = due_.Now();
    if (session_->Playing()) {
        // The session plays: we join it on its next quantum boundary.
        seenPlaying_ = true;
        Start(now);
        return;
    }
    quantum_ = pattern_.BeatsPerMeasure() == 3 ? 3.0 : 4.0;
    session_->SetPlaying(true, now, quantum_);
    seenPlaying_ = true;
    Start(session_->PlayingChanged());
}

void LinkLeader::Stop() {
    session_->SetPlaying(false, due_.Now(), quantum_);
    seenPlaying_ = false;
    StopPlaying();
}

void LinkLeader::HoldStill() {
    // Playing waits for the session's next start.
    StopPlaying();
}

void LinkLeader::Start(DueTime from) {
    if (playing_) {
        return;
    }
    quantum_ = pattern_.BeatsPerMeasure() == 3 ? 3.0 : 4.0;
    const double beat = session_->BeatAt(from, quantum_);
    startBeat_ = std::ceil(beat / quantum_ - kOnTheBeat) * quantum_;
    // The measure begins on a quantum boundary; at half the session's tempo, on every other one
    // counted from there.
    next_ = 0;
    lastPlayed_.reset();
    follows_ = 0;
    playing_ = true;
    engine_.PlayWithoutTimer();
    grid_ = SequenceGrid::NewGrid();
    gridStep_ = 0;
    latency_ = Latency();
    intervalNs_ = std::llround(60e9 / (seenTempo_ * share_ * kStepsPerBeat));
    gridStart_ = session_->TimeAt(startBeat_, quantum_) - latency_;
}

void LinkLeader::StopPlaying() {
    if (!playing_) {
        return;
    }
    playing_ = false;
    engine_.ButtonStopClick();
}

void LinkLeader::Regrid(DueTime at) {
    // The first step from the session's beat at `at` at the share played now; never one played
    // already.
    const double steps = (session_->BeatAt(at, quantum_) - startBeat_) * kStepsPerBeat * share_;
    next_ = static_cast<std::int64_t>(std::ceil(steps - kOnTheBeat));
    if (lastPlayed_) {
        next_ = std::max(next_, *lastPlayed_ + 1);
    }
    // At half the session's tempo a measure spans two quanta: step 0 stays on a boundary of one.
    const std::uint64_t before = grid_;
    grid_ = SequenceGrid::NewGrid();
    gridStep_ = next_;
    latency_ = Latency();
    intervalNs_ = std::llround(60e9 / (seenTempo_ * share_ * kStepsPerBeat));
    gridStart_ = session_->TimeAt(StepBeat(next_), quantum_) - latency_;
    follows_ = before;
}

double LinkLeader::StepBeat(std::int64_t step) const {
    return startBeat_ + static_cast<double>(step) / (kStepsPerBeat * share_);
}

DueTime LinkLeader::StepTime(std::int64_t step) const {
    return gridStart_ + GridOffset(step - gridStep_, 0, intervalNs_);
}

DueTime LinkLeader::Latency() {
    FrameClock clock;
    if (!sender_.FrameClockNow(clock) || clock.Rate == 0) {
        return DueTime(0);
    }
    // The way out's own latency and what comes after it (a synthesizer's audio output): Link asks
    // each peer to put its sound, not its message, on the session's beat.
    const auto frames =
        static_cast<std::int64_t>(clock.LatencyFrames + clock.PlaybackLatencyFrames);
    return DueTime(frames * 1000000000 / static_cast<std::int64_t>(clock.Rate));
}

void LinkLeader::Poll(DueTime now) {
    if (session_ == nullptr || !session_->Enabled()) {
        return;
    }
    const double tempo = session_->Tempo();
    if (tempo != seenTempo_) {
        TakeTempo(tempo);
        if (playing_) {
            Regrid(now);
        }
    }
    const bool sessionPlaying = session_->Playing();
    if (sessionPlaying != seenPlaying_) {
        seenPlaying_ = sessionPlaying;
        if (sessionPlaying) {
            // A start seen late by a look or two is still played from its boundary; one long
            // before (a session joined while it plays) from the next.
            Start(std::max(session_->PlayingChanged(), now - 2 * kPollInterval));
        } else {
            StopPlaying();
        }
    }
    if (playing_ && engine_.PlayState != kPlayStatePlay) {
        // Stopped from elsewhere (another session took the devices): waits for the next start.
        playing_ = false;
    }
    if (!playing_) {
        return;
    }
    // The steps due by now; a late wake-up plays the latest of them, not a burst.
    std::optional<std::int64_t> due;
    const std::int64_t first = next_;
    while (StepTime(next_) <= now) {
        due = next_;
        ++next_;
    }
    if (!due) {
        return;
    }
    const auto steps = static_cast<std::int64_t>(quantum_ * kStepsPerBeat);
    if (*due > first && lastPlayed_) {
        pattern_.SetStepLed(static_cast<int>((first - 1) % steps), false);
    }
    lastPlayed_ = due;
    GridStep at;
    at.Grid = grid_;
    at.Start = gridStart_;
    at.Index = *due - gridStep_;
    at.IntervalNs = intervalNs_;
    at.Due = StepTime(*due);
    at.Follows = follows_;
    // The session's beats are times of its host clock: the way out maps them to its frames as it
    // writes them (where it has frames of its own), as every peer maps its own.
    at.HostTimed = true;
    at.SongStep = *due;
    engine_.PlayStep(static_cast<std::int32_t>(*due % steps), at);
}

std::optional<DueTime> LinkLeader::NextWake(DueTime now) const {
    if (session_ == nullptr || !session_->Enabled()) {
        return std::nullopt;
    }
    DueTime wake = now + kPollInterval;
    if (playing_) {
        wake = std::min(wake, StepTime(next_));
    }
    return wake;
}

}  // namespace mt
