#include "sequencer/TransportFollower.h"

#include <algorithm>
#include <cmath>

namespace mt {
namespace {

// A position this close to a sixteenth is on it (frames are counted in doubles).
constexpr double kOnTheStep = 1e-9;
// How many of the server's cycles a master's bar, beat and tick may lag the position and still
// confirm it. jack_transport counts its ticks anew from the frame only where the tempo changes or
// the position jumps, and from there adds each cycle's ticks truncated to whole ones (about half
// a tick lost a cycle at 120 BPM); the program reads the transport a few cycles after such a
// change, so its ticks lag the frame by a tick or two then, and by far more later.
constexpr double kBbtLagCycles = 8;
// A master's bar, beat and tick are taken for the position only where they could be one: each
// within its range, and no further from bar 1 than the transport's frames reach at this tempo,
// with room for a song that begins some bars on. jack_transport (Debian 12) gives nonsense for
// them after a relocation or a tempo change while rolling (bar 452574130, tick 437918234,
// measured), and counts on from there.
constexpr double kFastestMasterBpm = 1000;
constexpr double kBbtSlackBeats = 1000;

// A master's bar, beat and tick are judged against its frames over this many beats or more, and
// agree within this share of them and two ticks (jack_transport's ticks lose up to half a tick a
// cycle to truncation, 2.3 % at 120 BPM and 256 frames; a master whose tick counts a quarter of the
// ticks into the bar is 75 % off).
constexpr double kJudgedBeats = 0.5;
constexpr double kBbtAgreement = 0.1;

// Beats since bar 1 beat 1 by a master's bar, beat and tick.
double BbtBeats(const TransportSnapshot& reading) {
    const double ticksPerBeat = reading.TicksPerBeat > 0 ? reading.TicksPerBeat : 1920.0;
    return static_cast<double>(reading.Bar - 1) * reading.BeatsPerBar + (reading.Beat - 1) +
           reading.Tick / ticksPerBeat;
}

// Whether the master's bar, beat and tick of this reading can be a position at all.
bool PlausibleBbt(const TransportSnapshot& reading) {
    if (!reading.HasBbt) {
        return false;
    }
    const double ticksPerBeat = reading.TicksPerBeat > 0 ? reading.TicksPerBeat : 1920.0;
    if (reading.Bar < 1 || reading.Beat < 1 || reading.Beat > reading.BeatsPerBar ||
        reading.Tick < 0 || reading.Tick >= ticksPerBeat) {
        return false;
    }
    const double beats = static_cast<double>(reading.Bar - 1) * reading.BeatsPerBar;
    const double reach = static_cast<double>(reading.Position) /
                         std::max<double>(1, reading.FrameRate) / 60.0 * kFastestMasterBpm;
    return beats <= reach + kBbtSlackBeats;
}

}  // namespace

TransportFollower::TransportFollower(Transport& transport, PlaybackEngine& engine,
                                     PatternAccess& pattern, BpmBox& box)
    : transport_(transport), engine_(engine), pattern_(pattern), box_(box) {}

bool TransportFollower::SetEnabled(bool on) {
    if (on == enabled_) {
        return true;
    }
    if (on) {
        if (!transport_.Watch(true)) {
            return false;
        }
        enabled_ = true;
        read_ = false;
        anchored_ = false;
        playing_ = false;
        stopPending_ = 0;
        shownTempo_ = 0;
        bbtCycle_ = 0;
        bbtVerdict_ = BbtVerdict::Unknown;
        judging_ = false;
        held_ = false;
        return true;
    }
    enabled_ = false;
    masterTempo_ = false;
    bbtCycle_ = 0;
    transport_.Watch(false);
    if (playing_) {
        StopPlaying();
    }
    return true;
}

void TransportFollower::SetOwnTempo(float bpm) {
    ownTempo_ = bpm;
}

void TransportFollower::Play() {
    stopPending_ = 0;
    transport_.Start();
}

void TransportFollower::Stop() {
    transport_.Stop();
    stopPending_ = kStopCycles;
    if (playing_) {
        StopPlaying();
    }
}

void TransportFollower::StopPlaying() {
    playing_ = false;
    anchored_ = false;
    held_ = false;
    lastPlayedFrame_.reset();
    engine_.ButtonStopClick();
}

void TransportFollower::Poll(DueTime now) {
    if (!enabled_) {
        return;
    }
    TransportSnapshot reading;
    if (!transport_.Read(reading) || reading.Cycle == 0 || reading.FrameRate == 0 ||
        reading.FrameNs <= 0) {
        if (playing_ && transport_.Lost()) {
            // The server went: nothing tells the steps any more, and every note ends now.
            lostNews_ = true;
            read_ = false;
            try {
                StopPlaying();
            } catch (...) {
                // Ending them on the gone server's ports fails (they went with it): the news of
                // the server is the one to tell, once.
            }
        }
        return;
    }
    const bool fresh = !read_ || reading.Cycle != last_.Cycle;
    const TransportSnapshot before = last_;
    const bool readBefore = read_;
    last_ = reading;
    read_ = true;

    if (reading.HasBbt && reading.BeatsPerMinute > 0) {
        masterBpm_ = reading.BeatsPerMinute;
        bbtCycle_ = reading.Cycle;
    }
    // A relocation's first cycles may come without the master's bar, beat and tick: its tempo
    // holds for a few cycles.
    const bool hadMaster = masterTempo_;
    masterTempo_ = bbtCycle_ != 0 && reading.Cycle >= bbtCycle_ &&
                   static_cast<double>(reading.Cycle - bbtCycle_) <= kBbtLagCycles;
    if (hadMaster && !masterTempo_ && masterBpm_ > 0) {
        // The master fell silent while its tempo was the one playing and shown: it stays the
        // tempo, now as the program's own, rather than one the box no longer shows.
        ownTempo_ = ClampBpm(static_cast<float>(masterBpm_));
    }
    tempo_ = masterTempo_ ? masterBpm_ : static_cast<double>(ownTempo_);
    if (masterTempo_ && tempo_ != shownTempo_) {
        shownTempo_ = tempo_;
        box_.SetValue(ClampBpm(static_cast<float>(tempo_)));
    }

    if (!masterTempo_) {
        bbtVerdict_ = BbtVerdict::Unknown;
        judging_ = false;
    } else if (fresh) {
        const bool continuous =
            readBefore && before.Rolling && reading.Rolling &&
            static_cast<std::int64_t>(reading.Position - before.Position) ==
                static_cast<std::int64_t>(reading.CycleFrame - before.CycleFrame);
        JudgeBbt(reading, continuous);
    }

    if (!reading.Rolling && reading.Starting && playing_ && stopPending_ == 0) {
        // A relocation while rolling: no step until the transport rolls from the new position,
        // and the notes sounding go on.
        held_ = true;
        heldPosition_ = reading.Position;
        return;
    }
    if (!reading.Rolling) {
        stopPending_ = 0;
        if (playing_) {
            StopPlaying();
        }
        return;
    }
    if (stopPending_ > 0) {
        if (fresh) {
            --stopPending_;
        }
        return;
    }
    if (playing_ && engine_.PlayState != kPlayStatePlay) {
        // Playing was stopped from elsewhere (a session switch lets go of every device): the
        // transport still rolls, so playing along starts again from its position.
        playing_ = false;
        anchored_ = false;
    }
    if (!playing_) {
        playing_ = true;
        lastPlayedFrame_.reset();
        // The reading may come a few cycles after the one that began rolling: seen stopped
        // before, the position tells which cycle that was, and the steps from there still play
        // on their frames (the output's latency covers that lateness).
        double earliest = static_cast<double>(reading.CycleFrame);
        if (readBefore && !before.Rolling && reading.Position >= before.Position &&
            reading.CycleFrame - before.CycleFrame > reading.Position - before.Position) {
            earliest -= static_cast<double>(reading.Position - before.Position);
        }
        Anchor(reading, earliest);
        engine_.PlayWithoutTimer();
    } else if (fresh && readBefore) {
        // Rolling, the position moves on by exactly the frames the server counted; anything else
        // is a relocation (another program sought).
        const auto counted = static_cast<std::int64_t>(reading.CycleFrame - before.CycleFrame);
        const bool moved = static_cast<std::int64_t>(reading.Position - before.Position) != counted;
        const bool retimed = tempo_ != anchorTempo_ || masterTempo_ != anchorBbt_;
        // The master's bar, beat and tick the position was taken from proved not to move on
        // with its frames: the frame gives it now.
        const bool misled = anchorFromBbt_ && bbtVerdict_ == BbtVerdict::Disagrees;
        if (held_) {
            // Rolling from where the relocation held: steps from the frame it rolled on from.
            held_ = false;
            double earliest = static_cast<double>(reading.CycleFrame);
            if (reading.Position >= heldPosition_ &&
                static_cast<double>(reading.Position - heldPosition_) <= earliest) {
                earliest -= static_cast<double>(reading.Position - heldPosition_);
            }
            Anchor(reading, earliest);
        } else if (retimed && !moved && anchored_ && !masterTempo_ && !anchorBbt_) {
            // Our own tempo changed while rolling: the next step keeps its frame, the ones after
            // it are the new length apart, as when the program plays alone.
            anchorFrame_ = StepFrame(nextStep_);
            anchorSixteenths_ = static_cast<double>(nextStep_);
            stepFrames_ = StepFramesAt(reading);
            anchorTempo_ = tempo_;
            NewGrid();
        } else if (moved || retimed || misled || !anchored_) {
            // The change came in one of the cycles since the reading before: from the first of
            // them on, steps of the new position still play on their frames.
            Anchor(reading,
                   std::min(static_cast<double>(reading.CycleFrame),
                            static_cast<double>(before.CycleFrame + reading.PeriodFrames)));
        }
    }

    // The steps due by now. A wake-up that came late plays the latest of them, not a burst: the
    // ones it missed are dropped, as the timer drops missed deadlines.
    std::optional<std::int64_t> due;
    const std::int64_t first = nextStep_;
    // Only steps in cycles the transport is seen to have rolled through: before the cycle of
    // this reading, which goes on from the position taken.
    const auto reached = static_cast<double>(reading.CycleFrame);
    while (reading.TimeOfFrame(StepFrame(nextStep_)) <= now &&
           StepFrame(nextStep_) < reached - kOnTheStep) {
        due = nextStep_;
        ++nextStep_;
    }
    if (!due) {
        return;
    }
    const std::int32_t steps = pattern_.BeatsPerMeasure() == 4 ? 16 : 12;
    const auto step = static_cast<std::int32_t>(((*due % steps) + steps) % steps);
    // The tick darkens only the step just before the one it plays: one played before the steps
    // dropped here goes dark too.
    if (*due > first && lastPlayedFrame_) {
        pattern_.SetStepLed(static_cast<int>(((first - 1) % steps + steps) % steps), false);
    }
    const double frame = StepFrame(*due);
    lastPlayedFrame_ = frame;
    // The offsets on the line count nominal frames (the output turns them back at its rate).
    GridStep at;
    at.Grid = grid_;
    at.Start = reading.TimeOfFrame(gridFrame_);
    at.Due = reading.TimeOfFrame(frame);
    at.IntervalNs = std::llround(stepFrames_ * 1e9 / reading.FrameRate);
    at.Index = *due - gridStep_;
    at.StartFrame = static_cast<std::uint64_t>(std::llround(gridFrame_)) + reading.LatencyFrames;
    at.SongStep = *due;
    engine_.PlayStep(step, at);
}

double TransportFollower::SixteenthsPerBeat(const TransportSnapshot& reading) const {
    return 16.0 / (masterTempo_ && reading.BeatType > 0 ? reading.BeatType : 4.0);
}

double TransportFollower::StepFramesAt(const TransportSnapshot& reading) const {
    return static_cast<double>(reading.FrameRate) * 60.0 / (tempo_ * SixteenthsPerBeat(reading));
}

void TransportFollower::Anchor(const TransportSnapshot& reading, double earliest) {
    // The step lit last goes dark: the steps go on from elsewhere.
    if (anchored_ && lastPlayedFrame_ && stepFrames_ > 0) {
        const std::int32_t steps = pattern_.BeatsPerMeasure() == 4 ? 16 : 12;
        const std::int64_t lit =
            std::llround(anchorSixteenths_ + (*lastPlayedFrame_ - anchorFrame_) / stepFrames_);
        pattern_.SetStepLed(static_cast<int>((lit % steps + steps) % steps), false);
    }
    const double sixteenthsPerBeat = SixteenthsPerBeat(reading);
    stepFrames_ = StepFramesAt(reading);
    double sixteenths = static_cast<double>(reading.Position) / stepFrames_;
    anchorFromBbt_ = false;
    if (masterTempo_ && bbtVerdict_ != BbtVerdict::Disagrees && PlausibleBbt(reading)) {
        const double ticksPerBeat = reading.TicksPerBeat > 0 ? reading.TicksPerBeat : 1920.0;
        const double fromBbt = BbtBeats(reading) * sixteenthsPerBeat;
        // The tick is whole: the true position lies within the tick after it; and a master's
        // ticks may lag the frame by some cycles (kBbtLagCycles). Within that the frame gives the
        // exact position; beyond it the master counts from elsewhere, and its count holds.
        const double tick = sixteenthsPerBeat / ticksPerBeat;
        const double lag = kBbtLagCycles * reading.PeriodFrames / stepFrames_;
        if (sixteenths < fromBbt - lag - kOnTheStep ||
            sixteenths > fromBbt + lag + tick + kOnTheStep) {
            sixteenths = fromBbt;
            anchorFromBbt_ = true;
        }
    }
    anchorFrame_ = static_cast<double>(reading.CycleFrame);
    anchorPosition_ = reading.Position;
    anchorSixteenths_ = sixteenths;
    anchorTempo_ = tempo_;
    anchorBbt_ = masterTempo_;
    anchored_ = true;
    nextStep_ = static_cast<std::int64_t>(
        std::ceil(sixteenths + (earliest - anchorFrame_) / stepFrames_ - kOnTheStep));
    // Taken anew at or before the frame of a step already played: that step is not played twice.
    while (lastPlayedFrame_ && StepFrame(nextStep_) <= *lastPlayedFrame_ + 0.5) {
        ++nextStep_;
    }
    NewGrid();
}

void TransportFollower::NewGrid() {
    grid_ = SequenceGrid::NewGrid();
    gridStep_ = nextStep_;
    gridFrame_ = StepFrame(nextStep_);
}

double TransportFollower::StepFrame(std::int64_t step) const {
    return anchorFrame_ + (static_cast<double>(step) - anchorSixteenths_) * stepFrames_;
}

void TransportFollower::JudgeBbt(const TransportSnapshot& reading, bool continuous) {
    if (!reading.Rolling || !PlausibleBbt(reading)) {
        judging_ = false;
        return;
    }
    if (!judging_ || !continuous || reading.BeatsPerMinute != judgeBpm_) {
        judging_ = true;
        judgeFromPosition_ = reading.Position;
        judgeFromBeats_ = BbtBeats(reading);
        judgeBpm_ = reading.BeatsPerMinute;
        return;
    }
    const double rate = static_cast<double>(reading.FrameRate);
    const double expected = static_cast<double>(reading.Position - judgeFromPosition_) *
                            reading.BeatsPerMinute / (60.0 * rate);
    if (expected < kJudgedBeats) {
        return;
    }
    const double shown = BbtBeats(reading) - judgeFromBeats_;
    const double ticksPerBeat = reading.TicksPerBeat > 0 ? reading.TicksPerBeat : 1920.0;
    bbtVerdict_ = std::abs(shown - expected) <= expected * kBbtAgreement + 2.0 / ticksPerBeat
                      ? BbtVerdict::Agrees
                      : BbtVerdict::Disagrees;
    judgeFromPosition_ = reading.Position;
    judgeFromBeats_ = BbtBeats(reading);
}

std::optional<DueTime> TransportFollower::NextWake(DueTime now) const {
    if (!enabled_) {
        return std::nullopt;
    }
    DueTime wake = now + kPollInterval;
    if (playing_ && anchored_ && read_ && !held_) {
        const double frame = StepFrame(nextStep_);
        const auto cycle = static_cast<double>(last_.CycleFrame);
        DueTime due = last_.TimeOfFrame(frame);
        if (frame >= cycle - kOnTheStep && last_.PeriodFrames > 0) {
            // Not before the cycle after the one that holds it has been read: a reading comes a
            // moment after its cycle begins.
            const double period = last_.PeriodFrames;
            const double after = cycle + (std::floor((frame - cycle) / period) + 1) * period;
            due = std::max({due, last_.TimeOfFrame(after) + kReachRetry, now + kReachRetry});
        }
        wake = std::min(wake, due);
    }
    return wake;
}

}  // namespace mt
