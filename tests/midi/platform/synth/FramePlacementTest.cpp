// The synthesizer's render-to-frame rule on a clock of the test's own, without audio: where in a
// period each message is applied, what waits for a later period, and how the stream's clock
// follows a stream whose periods come with jitter, drift or a dropout.
#include "midi/platform/synth/FramePlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace mt {
namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = 256;
constexpr double kFrameNs = 1e9 / kRate;
// Where the test's stream begins on the monotonic clock.
constexpr std::int64_t kStartNs = 1'000'000'000'000;

struct Applied {
    int frame;  // offset in the period at which the message was applied
    std::uint32_t message;
    bool operator==(const Applied&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Applied& applied) {
    return out << "{" << applied.frame << ", 0x" << std::hex << applied.message << std::dec << "}";
}

// Records where each message lands and checks that the period is rendered once, in order,
// without gaps.
class RecordingRenderer : public PeriodRenderer {
  public:
    void Render(int offset, int frames) override {
        EXPECT_EQ(offset, position_) << "a gap or an overlap in the period";
        EXPECT_GT(frames, 0);
        position_ = offset + frames;
    }
    void Apply(std::uint32_t message) override { applied.push_back({position_, message}); }
    int Rendered() const { return position_; }
    std::vector<Applied> applied;

  private:
    int position_ = 0;
};

// A stream whose periods come exactly on time: the clock has seen ten of them.
StreamClock SteadyClock(int periods = 10) {
    StreamClock clock(kRate);
    for (int k = 0; k <= periods; ++k) {
        clock.Update(static_cast<std::uint64_t>(k) * kFrames,
                     kStartNs + static_cast<std::int64_t>(k * kFrames * kFrameNs));
    }
    return clock;
}

// The time a frame of the steady stream stands for.
std::int64_t TimeOfFrame(double frame) {
    return kStartNs + static_cast<std::int64_t>(frame * kFrameNs);
}

struct PeriodCase {
    const char* what;
    std::vector<double> soundAtFrames;  // when each message is to sound, as a frame of the stream
    int blockFrames;
    int blockPhase;
    std::vector<int> appliedAt;  // offsets in period 10 (frames 2560 ..) of those applied
    bool emptyAfter;
};

class RenderToFrame : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(RenderToFrame, EachMessageIsAppliedAtItsFrame) {
    const PeriodCase& c = GetParam();
    const StreamClock clock = SteadyClock();
    TimedMessageRing ring(16);
    std::uint32_t message = 0x90;
    for (const double frame : c.soundAtFrames) {
        ASSERT_TRUE(ring.Push({TimeOfFrame(frame), message++}));
    }
    RecordingRenderer renderer;
    const std::size_t count =
        RenderPeriod(ring, clock, 10 * kFrames, kFrames, c.blockFrames, c.blockPhase, renderer);
    EXPECT_EQ(renderer.Rendered(), kFrames) << c.what;
    std::vector<int> at;
    for (std::size_t i = 0; i < renderer.applied.size(); ++i) {
        at.push_back(renderer.applied[i].frame);
        EXPECT_EQ(renderer.applied[i].message, 0x90 + i) << c.what << ": out of order";
    }
    EXPECT_EQ(at, c.appliedAt) << c.what;
    EXPECT_EQ(count, c.appliedAt.size()) << c.what;
    EXPECT_EQ(ring.Empty(), c.emptyAfter) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderToFrame,
    ::testing::Values(
        PeriodCase{"on time, in the period", {2560 + 100}, 1, 0, {100}, true},
        PeriodCase{"on the period's first frame", {2560}, 1, 0, {0}, true},
        PeriodCase{"on its last frame", {2560 + 255}, 1, 0, {255}, true},
        PeriodCase{"late: its frame has passed", {2560 - 700}, 1, 0, {0}, true},
        PeriodCase{"several in one period",
                   {2560 + 10, 2560 + 100, 2560 + 200},
                   1,
                   0,
                   {10, 100, 200},
                   true},
        PeriodCase{"one sent after a later one never goes before it",
                   {2560 + 150, 2560 + 50},
                   1,
                   0,
                   {150, 150},
                   true},
        PeriodCase{"due in the next period: stays queued", {2560 + 256}, 1, 0, {}, false},
        PeriodCase{"one due later holds back those behind it",
                   {2560 + 20, 2560 + 400, 2560 + 30},
                   1,
                   0,
                   {20},
                   false},
        // fluidsynth starts a sound only at the edge of a 64-frame block: the nearest edge.
        PeriodCase{"blocks: rounded down to the nearest edge", {2560 + 90}, 64, 0, {64}, true},
        PeriodCase{"blocks: rounded up to the nearest edge", {2560 + 100}, 64, 0, {128}, true},
        PeriodCase{"blocks: edges shifted by the phase", {2560 + 100}, 64, 32, {96}, true},
        PeriodCase{"blocks: the nearest edge is the next period's first",
                   {2560 + 240},
                   64,
                   0,
                   {},
                   false}));

TEST(RenderToFrame, AMessageDueInALaterPeriodLandsThereAtItsFrame) {
    StreamClock clock = SteadyClock();
    TimedMessageRing ring(16);
    ASSERT_TRUE(ring.Push({TimeOfFrame(2560 + 300), 0x90}));
    ASSERT_TRUE(ring.Push({TimeOfFrame(2560 + 700), 0x80}));
    std::vector<std::vector<Applied>> periods;
    for (int k = 10; k < 14; ++k) {
        clock.Update(static_cast<std::uint64_t>(k) * kFrames, TimeOfFrame(k * kFrames));
        RecordingRenderer renderer;
        RenderPeriod(ring, clock, static_cast<std::uint64_t>(k) * kFrames, kFrames, 1, 0, renderer);
        periods.push_back(renderer.applied);
    }
    EXPECT_EQ(periods, (std::vector<std::vector<Applied>>{
                           {}, {{300 - 256, 0x90}}, {{700 - 512, 0x80}}, {}}));
    EXPECT_TRUE(ring.Empty());
}

// A message due "now" is due at the time of its send; it sounds one latency later.
TEST(RenderToFrame, DueNowIsStampedWithTheSendTime) {
    const std::int64_t latency = 8'000'000;
    const std::int64_t sentAt = TimeOfFrame(2560 - 300);
    const TimedMessage now = Stamp(0x90, 0, sentAt, latency);
    EXPECT_EQ(now.soundAtNs, sentAt + latency);
    const std::int64_t due = TimeOfFrame(2560 - 320);
    EXPECT_EQ(Stamp(0x90, due, sentAt, latency).soundAtNs, due + latency)
        << "a tick's message keeps its due time however late it is sent";

    const StreamClock clock = SteadyClock();
    TimedMessageRing ring(4);
    ASSERT_TRUE(ring.Push(now));
    RecordingRenderer renderer;
    RenderPeriod(ring, clock, 10 * kFrames, kFrames, 1, 0, renderer);
    // 8 ms are 384 frames: 300 before the period's start, so 84 into it.
    ASSERT_EQ(renderer.applied.size(), 1u);
    EXPECT_EQ(renderer.applied[0].frame, 84);
}

TEST(RenderToFrame, BeforeTheClockHasSeenAPeriodEverythingGoesAtOnce) {
    const StreamClock clock(kRate);
    TimedMessageRing ring(4);
    ASSERT_TRUE(ring.Push({kStartNs + 1'000'000'000, 0x90}));
    RecordingRenderer renderer;
    EXPECT_EQ(RenderPeriod(ring, clock, 0, kFrames, 64, 0, renderer), 1u);
    EXPECT_EQ(renderer.applied, (std::vector<Applied>{{0, 0x90}}));
}

TEST(TimedMessageRing, RefusesWhenFullAndKeepsTheOrder) {
    TimedMessageRing ring(4);
    for (std::uint32_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(ring.Push({0, i}));
    }
    EXPECT_FALSE(ring.Push({0, 99}));
    for (std::uint32_t i = 0; i < 4; ++i) {
        ASSERT_NE(ring.Peek(), nullptr);
        EXPECT_EQ(ring.Peek()->message, i);
        ring.Pop();
    }
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.Peek(), nullptr);
}

// The frames a stream's periods really begin at, against the times the audio thread wakes for
// them: the clock must map a time to the true frame, not to the wake-up's.
struct StreamCase {
    const char* what;
    double rateFactor;  // the stream's true rate over the nominal one
    double jitterNs;    // each wake-up comes up to this much early or late
    int dropoutPeriod;  // from this period on the stream runs one period later; 0: none
    double maxErrorFrames;
};

class StreamClockFollows : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamClockFollows, TimesMapToTheTrueFrames) {
    const StreamCase& c = GetParam();
    const double trueFrameNs = kFrameNs / c.rateFactor;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> jitter(-c.jitterNs, c.jitterNs);
    StreamClock clock(kRate);
    double worst = 0.0;
    // Ten seconds of periods; the first second lets the loop lock on.
    const int periods = static_cast<int>(10 * kRate / kFrames);
    for (int k = 0; k < periods; ++k) {
        const double shift = (c.dropoutPeriod != 0 && k >= c.dropoutPeriod) ? kFrames : 0.0;
        const double trueNs = static_cast<double>(kStartNs) + (k * kFrames + shift) * trueFrameNs;
        const std::uint64_t frame = static_cast<std::uint64_t>(k) * kFrames;
        clock.Update(frame, static_cast<std::int64_t>(trueNs + jitter(random)));
        const bool settling =
            k < kRate / kFrames ||
            (c.dropoutPeriod != 0 && k >= c.dropoutPeriod && k < c.dropoutPeriod + 2);
        if (settling) {
            continue;
        }
        // A time half a period ahead of this one's start.
        const double probeFrame = static_cast<double>(frame) + kFrames / 2.0;
        const auto probeNs = static_cast<std::int64_t>(trueNs + kFrames / 2.0 * trueFrameNs);
        worst = std::max(worst, std::abs(static_cast<double>(clock.FrameAt(probeNs)) - probeFrame));
    }
    EXPECT_LE(worst, c.maxErrorFrames) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamClockFollows,
    ::testing::Values(
        StreamCase{"exact periods", 1.0, 0.0, 0, 1.0},
        // 1 ms of wake-up jitter is 48 frames; on the clock's line it must be a quarter of that
        // at most (0.25 ms), also in the seconds right after the loop has locked on.
        StreamCase{"wake-ups a millisecond off", 1.0, 1e6, 0, 12.0},
        StreamCase{"a sound card 0.1 % fast", 1.001, 0.0, 0, 1.0},
        StreamCase{"a sound card 0.1 % slow, with jitter", 0.999, 5e5, 0, 8.0},
        // A dropout: the stream went on without the callback for a period; the line is set
        // anew at once, not dragged over seconds.
        StreamCase{"a dropout", 1.0, 1e5, 900, 6.0}));

TEST(StreamClock, SetsTheLineAnewAfterADropoutOnly) {
    StreamClock clock(kRate);
    for (int k = 0; k < 400; ++k) {
        clock.Update(static_cast<std::uint64_t>(k) * kFrames, TimeOfFrame(k * kFrames));
    }
    EXPECT_EQ(clock.Resets(), 1u) << "only the start";
    clock.Update(400 * kFrames, TimeOfFrame(401 * kFrames));
    EXPECT_EQ(clock.Resets(), 2u);
    EXPECT_EQ(clock.FrameAt(TimeOfFrame(401 * kFrames)), 400 * kFrames);
}

// A stream fed by blocking writes, as PulseAudio's and ALSA's are: the audio thread renders a
// period, writes it, and the write returns once the server's buffer has room for the next one;
// the server plays the buffer at the stream's rate. When the buffer runs dry (an underrun: the
// audio thread came too late) the server plays silence and takes the stream up again with the
// next write, so from then on every frame plays later than before.
class BlockingStream {
  public:
    BlockingStream(int period, int bufferPeriods)
        : period_(period), bufferNs_(bufferPeriods * period * kFrameNs) {}

    // The audio thread comes for the next period at this time (never before its last write
    // returned); the period's first frame and where it plays.
    struct Period {
        std::uint64_t frame;
        double playsAtNs;
    };
    Period Write(double nowNs) {
        const Period written{frames_, std::max(playEndNs_, nowNs)};
        frames_ += static_cast<std::uint64_t>(period_);
        playEndNs_ = written.playsAtNs + period_ * kFrameNs;
        returnsAtNs_ = std::max(nowNs, playEndNs_ - bufferNs_);
        return written;
    }
    // When the last write returned.
    double ReturnedAtNs() const { return returnsAtNs_; }
    // The server stops playing the stream at corkNs and plays on at resumeNs: what was queued
    // plays that much later, and the next write returns once there is room again.
    void Stand(double corkNs, double resumeNs) {
        const double queuedNs = std::max(0.0, playEndNs_ - corkNs);
        playEndNs_ = resumeNs + queuedNs;
        returnsAtNs_ = std::max(resumeNs, playEndNs_ - bufferNs_);
    }

  private:
    int period_;
    double bufferNs_;
    std::uint64_t frames_ = 0;
    double playEndNs_ = static_cast<double>(kStartNs);
    double returnsAtNs_ = static_cast<double>(kStartNs);
};

// Under heavy load the audio thread wakes late, now and then so late that the stream runs dry,
// and then catches up in a burst of periods. Afterwards the clock must find the stream's line
// again: every message then sounds its fixed time after its due time, as before the load, and no
// message is lost or held back.
struct LoadCase {
    const char* what;
    int period;         // frames
    double busyNs;      // under load each wake-up comes up to this much late
    double maxStallNs;  // and now and then (4 %) stalls up to this long
    unsigned seed;
};

class StreamClockUnderLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(StreamClockUnderLoad, FindsTheStreamAgainAfterwards) {
    const LoadCase& c = GetParam();
    const double latencyNs = 8e6 + 2 * c.period * kFrameNs;
    constexpr double kSpacingNs = 50e6;  // a message every 50 ms
    std::mt19937 random(c.seed);
    std::uniform_real_distribution<double> wake(0.0, 2e5);  // a quiet machine: 0.2 ms at most
    std::uniform_real_distribution<double> busy(0.0, c.busyNs);
    std::uniform_real_distribution<double> stall(c.period * kFrameNs, c.maxStallNs);
    std::bernoulli_distribution stalls(0.04);

    BlockingStream stream(c.period, 2);
    StreamClock clock(kRate);
    TimedMessageRing ring(256);
    std::vector<double> soundAt;  // every message's due time plus the latency, in sending order
    struct Heard {
        double dueNs;
        double deviationNs;  // when it plays, less its due time
    };
    std::vector<Heard> heard;
    double nextSendNs = static_cast<double>(kStartNs) + 0.5e9;
    double nowNs = static_cast<double>(kStartNs);
    const double loadFrom = kStartNs + 3e9;
    const double loadTo = kStartNs + 6e9;
    double quietAgain = 0.0;  // the first wake-up after the load (a stall may outlast it)
    while (nowNs < kStartNs + 10e9) {
        const bool loaded = nowNs >= loadFrom && nowNs < loadTo;
        if (nowNs >= loadTo && quietAgain == 0.0) {
            quietAgain = nowNs;
        }
        // The sending thread's messages up to now, each stamped with its due time + latency.
        while (nextSendNs <= nowNs) {
            soundAt.push_back(nextSendNs + latencyNs);
            ASSERT_TRUE(ring.Push({static_cast<std::int64_t>(soundAt.back()),
                                   static_cast<std::uint32_t>(soundAt.size() - 1)}));
            nextSendNs += kSpacingNs;
        }
        const BlockingStream::Period period = stream.Write(nowNs);
        clock.Update(period.frame, static_cast<std::int64_t>(nowNs));
        RecordingRenderer renderer;
        RenderPeriod(ring, clock, period.frame, c.period, 1, 0, renderer);
        for (const Applied& applied : renderer.applied) {
            const double playsAt = period.playsAtNs + applied.frame * kFrameNs;
            const double due = soundAt[applied.message] - latencyNs;
            heard.push_back({due, playsAt - due});
        }
        nowNs = stream.ReturnedAtNs() +
                (loaded ? (stalls(random) ? stall(random) : busy(random)) : wake(random));
    }

    // Only those sent in the last periods may still wait for theirs.
    EXPECT_GE(heard.size() + 2, soundAt.size()) << c.what << ": messages were held back";
    // Before the load, every message sounds at one fixed time after its due time.
    std::vector<double> before;
    for (const Heard& h : heard) {
        if (h.dueNs > kStartNs + 1.5e9 && h.dueNs < loadFrom - latencyNs) {
            before.push_back(h.deviationNs);
        }
    }
    ASSERT_FALSE(before.empty());
    std::sort(before.begin(), before.end());
    const double fixed = before[before.size() / 2];
    EXPECT_LT(before.back() - before.front(), 1e6) << c.what << ": off the line before the load";
    // Half a second after the load the clock has the line again, the stream's new one.
    double worst = 0.0;
    for (const Heard& h : heard) {
        if (h.dueNs > quietAgain + 0.5e9) {
            worst = std::max(worst, std::fabs(h.deviationNs - fixed));
        }
    }
    EXPECT_LT(worst, 1e6) << c.what << ": the clock lost the stream, messages land up to "
                          << worst / 1e6 << " ms off their time";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamClockUnderLoad,
    ::testing::Values(LoadCase{"PulseAudio's periods, stalls up to a quarter second", 512, 8e6,
                               250e6, 11},
                      LoadCase{"the same, another day", 512, 8e6, 250e6, 12},
                      LoadCase{"wake-ups late by up to a period's length", 512, 10.7e6, 250e6, 13},
                      LoadCase{"stalls up to two seconds", 512, 8e6, 2e9, 14},
                      LoadCase{"ALSA's short periods", 128, 2e6, 100e6, 15}));

// A stream that stands still while nothing sounds (PulseAudio's corked stream): the server stops
// playing it and asking for periods, and what is queued waits; told to play on, it plays the
// queue first and asks for the next period once there is room again, a while after the message
// that woke it was sent. However long the stream stood still, the first message after it must
// sound its fixed time after its due time, as every message before did: a clock that took the
// standstill for a stream running on would put that message off by the length of the idle, and
// a new stream (what the synthesizer did before) played only seconds later.
struct IdleCase {
    const char* what;
    double idleNs;            // how long the stream stands still
    double wakeNs;            // from the send of the waking message until the stream plays again
    double corkAfterWriteNs;  // when the stream corks, after its last write
};

class StreamAfterIdle : public ::testing::TestWithParam<IdleCase> {};

TEST_P(StreamAfterIdle, TheFirstMessageAfterTheIdleSoundsOnItsFrame) {
    const IdleCase& c = GetParam();
    constexpr int kPeriod = 512;
    const double latencyNs = 8e6 + 2 * kPeriod * kFrameNs;
    constexpr double kSpacingNs = 117e6;  // every fourth step at 512 BPM
    std::mt19937 random(7);
    std::uniform_real_distribution<double> wake(0.0, 2e5);

    BlockingStream stream(kPeriod, 2);
    StreamClock clock(kRate);
    TimedMessageRing ring(256);
    std::vector<double> dueAt;
    std::vector<double> deviation;  // each message's sound against its due time
    double nowNs = static_cast<double>(kStartNs);
    double lastWriteNs = nowNs;
    // Renders the periods the stream asks for up to untilNs; the messages sent on the way.
    const auto run = [&](double untilNs, double firstSendNs, int messages) {
        double nextSendNs = firstSendNs;
        int sent = 0;
        while (nowNs < untilNs) {
            while (sent < messages && nextSendNs <= nowNs) {
                dueAt.push_back(nextSendNs);
                ASSERT_TRUE(ring.Push({static_cast<std::int64_t>(nextSendNs + latencyNs),
                                       static_cast<std::uint32_t>(dueAt.size() - 1)}));
                nextSendNs += kSpacingNs;
                ++sent;
            }
            const BlockingStream::Period period = stream.Write(nowNs);
            clock.Update(period.frame, static_cast<std::int64_t>(nowNs));
            lastWriteNs = nowNs;
            RecordingRenderer renderer;
            RenderPeriod(ring, clock, period.frame, kPeriod, 1, 0, renderer);
            for (const Applied& applied : renderer.applied) {
                const double playsAt = period.playsAtNs + applied.frame * kFrameNs;
                deviation.push_back(playsAt - dueAt[applied.message]);
            }
            nowNs = stream.ReturnedAtNs() + wake(random);
        }
    };
    // Two seconds of notes, then their ring: the stream corks after a write.
    run(kStartNs + 4e9, kStartNs + 0.5e9, 12);
    ASSERT_EQ(deviation.size(), 12u);
    const double corkedAt = lastWriteNs + c.corkAfterWriteNs;
    // The message that wakes it is sent at the end of the idle; the stream plays on wakeNs later,
    // the queue it held first, and then asks for periods again.
    const double sendAt = corkedAt + c.idleNs;
    stream.Stand(corkedAt, sendAt + c.wakeNs);
    nowNs = std::max(sendAt, stream.ReturnedAtNs());
    dueAt.push_back(sendAt);
    ASSERT_TRUE(ring.Push({static_cast<std::int64_t>(sendAt + latencyNs), 12}));
    run(sendAt + 2e9, sendAt + kSpacingNs, 8);
    ASSERT_EQ(deviation.size(), 21u) << c.what << ": a message was held back or lost";

    const double fixed = deviation[5];
    for (std::size_t i = 0; i < deviation.size(); ++i) {
        EXPECT_LT(std::fabs(deviation[i] - fixed), 1e6)
            << c.what << ": message " << i << (i == 12 ? " (the first after the idle)" : "")
            << " sounds " << (deviation[i] - fixed) / 1e6 << " ms off its frame";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamAfterIdle,
    ::testing::Values(IdleCase{"a minute, corked right after a write", 60e9, 2e6, 0.0},
                      IdleCase{"a minute, corked half a period after a write", 60e9, 2e6, 5.3e6},
                      IdleCase{"an hour, a server slow to play on", 3600e9, 12e6, 0.0},
                      IdleCase{"a moment, woken at once", 0.1e9, 0.5e6, 1e6}));

// The played sequence keeps its grid's spacing to the frame. Its notes lie a whole number of the
// synthesizer's blocks apart (every fourth step at 90, 240 and 512 BPM), here half-way between
// two block edges: placed one by one, the clock's line, moved by the wake-ups' jitter, sent each
// note to one edge or the other, a block (1.3 ms) apart. On a stream whose rate is not quite
// the nominal one the grid is laid anew whenever its frames stray from the clock's line, so no
// note strays far from its time.
struct GridCase {
    const char* what;
    double rate;       // the stream's true rate against the nominal one
    double jitterNs;   // each wake-up up to this much late
    double dropoutNs;  // 10 s in, the stream stalls this long and plays on later (0: never)
};

class GridSpacing : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridSpacing, NotesKeepTheirSpacingAndStayNearTheirTime) {
    const GridCase& c = GetParam();
    constexpr int kBlock = 64;
    constexpr std::int64_t kSpacingFrames = 87 * kBlock;  // every fourth step at 512 BPM
    const double spacingNs = kSpacingFrames * kFrameNs;
    struct Outcome {
        int notSpaced = 0;  // neighbours not the grid's spacing apart
        // How far the notes lie from their times, in frames: the least and the most (a constant
        // is the clock's own latency, the wake-ups' mean).
        double nearest = 1e18;
        double farthest = -1e18;
        std::size_t heard = 0;
    };
    // 20 s of notes whose step 0 lies `phase` frames past a block edge.
    const auto play = [&](int phase, GridAnchor* anchor) {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> wake(0.0, c.jitterNs);
        StreamClock clock(kRate);
        TimedMessageRing ring(64);
        std::vector<double> soundAt;
        std::int64_t last = -1;
        Outcome outcome;
        const double firstNs = kStartNs + (200 * kBlock + phase) * kFrameNs / c.rate;
        int next = 0;
        for (std::uint64_t k = 0; k < 48000 / kFrames * 20; ++k) {
            const std::uint64_t frame = k * kFrames;
            const double nowNs = kStartNs + static_cast<double>(frame) * kFrameNs / c.rate +
                                 (frame >= 10 * 48000 ? c.dropoutNs : 0.0) + wake(random);
            const bool settling = frame >= 10 * 48000 && frame < 11 * 48000 && c.dropoutNs > 0;
            while (firstNs + next * spacingNs <= nowNs + 50e6) {
                soundAt.push_back(firstNs + next * spacingNs);
                EXPECT_TRUE(ring.Push({static_cast<std::int64_t>(soundAt.back()),
                                       static_cast<std::uint32_t>(next), 7,
                                       static_cast<std::int64_t>(next * spacingNs)}));
                ++next;
            }
            clock.Update(frame, static_cast<std::int64_t>(nowNs));
            RecordingRenderer renderer;
            RenderPeriod(ring, clock, frame, kFrames, kBlock, 0, renderer, anchor);
            for (const Applied& applied : renderer.applied) {
                const std::int64_t at = static_cast<std::int64_t>(frame) + applied.frame;
                const double shift = frame >= 10 * 48000 ? c.dropoutNs : 0.0;
                const double trueFrame =
                    (soundAt[applied.message] - shift - kStartNs) * c.rate / kFrameNs;
                if (!settling) {
                    // Those due during the stall and the clock's locking on after it aside.
                    const double off = static_cast<double>(at) - trueFrame;
                    outcome.nearest = std::min(outcome.nearest, off);
                    outcome.farthest = std::max(outcome.farthest, off);
                }
                outcome.notSpaced += last >= 0 && at - last != kSpacingFrames ? 1 : 0;
                last = at;
                ++outcome.heard;
            }
        }
        return outcome;
    };
    // Off the nominal rate the grid is laid anew each time it has strayed; after a dropout once.
    const double strays = std::fabs(c.rate - 1.0) * 20.0 * kRate / GridAnchor::kStrayFrames +
                          (c.dropoutNs > 0 ? 2 : 0);
    // At the nominal rate the notes lie within a block of each other against their times (the
    // nearest edge either side); off it, within the grid's stray too.
    const double near =
        kBlock + 8 + (c.rate == 1.0 ? 0.0 : static_cast<double>(GridAnchor::kStrayFrames));
    int flipsByTime = 0;
    for (int phase = 0; phase < kBlock; phase += 2) {
        GridAnchor anchor;
        const Outcome onGrid = play(phase, &anchor);
        ASSERT_GT(onGrid.heard, 150u);
        EXPECT_LE(onGrid.notSpaced, static_cast<int>(strays) + 1)
            << c.what << ", phase " << phase << ": notes a block off their neighbours";
        if (c.rate == 1.0 && c.dropoutNs == 0) {
            EXPECT_EQ(onGrid.notSpaced, 0) << c.what << ", phase " << phase;
        }
        EXPECT_LT(onGrid.farthest - onGrid.nearest, near)
            << c.what << ", phase " << phase << ": notes far from their times";
        flipsByTime += play(phase, nullptr).notSpaced;
    }
    if (c.rate == 1.0 && c.dropoutNs == 0) {
        // What the grid is for: one by one, some phases send notes to either edge.
        EXPECT_GT(flipsByTime, 0) << c.what << ": the case does not show the fault";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GridSpacing,
    ::testing::Values(GridCase{"a quiet machine", 1.0, 2e5, 0.0},
                      GridCase{"wake-ups up to a millisecond late", 1.0, 1e6, 0.0},
                      GridCase{"a sound card 0.01 % slow", 0.9999, 2e5, 0.0},
                      GridCase{"a dummy driver 1 % fast on a busy machine", 1.01, 1e6, 0.0},
                      GridCase{"a dropout of 100 ms", 1.0, 2e5, 100e6}));

}  // namespace
}  // namespace mt
