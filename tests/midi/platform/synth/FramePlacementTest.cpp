// The synthesizer's render-to-frame rule on a clock of the test's own, without audio: where in a
// period each message is applied, what waits for a later period, and how the stream's clock
// follows a stream whose periods come with jitter, drift or a dropout.
#include "midi/platform/synth/FramePlacement.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mt
