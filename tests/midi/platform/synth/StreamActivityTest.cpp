#include "midi/platform/synth/StreamActivity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

// When the synthesizer's stream may stand still and when it may go, on times of the test's own.
namespace mt {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr std::uint64_t kPeriod = 256;

// The stream's state as a case sets it: restarted at 0, then periods of 256 frames.
struct Stream {
    StreamActivity activity;
    std::uint64_t frames = 0;

    Stream() { activity.Restart(0); }
    // Periods with the given voices sounding, the last one ending at nowNs.
    void Periods(int count, int voices, std::int64_t nowNs) {
        for (int i = 0; i < count; ++i) {
            frames += kPeriod;
            activity.Period(frames, voices, nowNs);
        }
    }
    // Silent periods for as long as the tail rings, ending at nowNs.
    void RingOut(std::int64_t nowNs) {
        Periods(static_cast<int>(StreamActivity::kTailFrames / kPeriod) + 1, 0, nowNs);
    }
};

TEST(StreamActivity, QuietOnlyOnceTheTailHasRungOutAfterTheLastVoice) {
    Stream stream;
    stream.Periods(10, 2, 0);
    EXPECT_FALSE(stream.activity.Quiet());
    EXPECT_EQ(stream.activity.ActiveVoices(), 2);
    // The voices end; the reverb still rings for the tail's length.
    const auto tailPeriods =
        static_cast<int>((StreamActivity::kTailFrames + kPeriod - 1) / kPeriod);
    stream.Periods(tailPeriods - 1, 0, 0);
    EXPECT_FALSE(stream.activity.Quiet()) << "quiet before the tail had rung out";
    stream.Periods(1, 0, 0);
    EXPECT_TRUE(stream.activity.Quiet());
    // A new voice ends the quiet at once.
    stream.Periods(1, 1, 0);
    EXPECT_FALSE(stream.activity.Quiet());
}

TEST(StreamActivity, ActivityIsTheLastMessageOrSoundingPeriod) {
    Stream stream;
    stream.activity.Sent(5 * kSecond);
    EXPECT_EQ(stream.activity.LastActivityNs(), 5 * kSecond);
    stream.Periods(1, 0, 6 * kSecond);  // silence is no activity
    EXPECT_EQ(stream.activity.LastActivityNs(), 5 * kSecond);
    stream.Periods(1, 3, 7 * kSecond);
    EXPECT_EQ(stream.activity.LastActivityNs(), 7 * kSecond);
    stream.activity.Restart(9 * kSecond);
    EXPECT_EQ(stream.activity.LastActivityNs(), 9 * kSecond);
}

// The stream stands still (corks) only with nothing sounding, nothing queued and the idle time
// passed since the last activity.
struct StillCase {
    std::string name;
    bool sounded;  // a voice sounded since the start
    bool ringing;  // and the tail still rings
    bool queued;
    std::int64_t idleNs;  // since the last activity
    bool still;
    friend void PrintTo(const StillCase& c, std::ostream* out) { *out << c.name; }
};

class StreamMayStandStill : public ::testing::TestWithParam<StillCase> {};

TEST_P(StreamMayStandStill, FollowsTheRule) {
    const StillCase& c = GetParam();
    Stream stream;
    std::int64_t last = 0;
    if (c.sounded) {
        stream.Periods(1, 1, kSecond);
        last = kSecond;
        if (!c.ringing) {
            stream.RingOut(kSecond);
        }
    }
    EXPECT_EQ(stream.activity.MayStandStill(c.queued, last + c.idleNs, 2s), c.still);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMayStandStill,
    ::testing::Values(
        StillCase{"NothingEverSoundedIdleLongEnough", false, false, false, 2 * kSecond, true},
        StillCase{"NothingSoundedButIdleTooShort", false, false, false, 2 * kSecond - 1, false},
        StillCase{"RungOutAndIdle", true, false, false, 2 * kSecond, true},
        StillCase{"TheTailStillRings", true, true, false, 10 * kSecond, false},
        StillCase{"AMessageIsQueued", true, false, true, 10 * kSecond, false}),
    [](const auto& info) { return info.param.name; });

// The stream goes altogether: chosen only after the pause's silence (never without one), not
// chosen once rung out and past the grace after its last message.
struct CloseCase {
    std::string name;
    bool chosen;
    std::chrono::nanoseconds pauseAfter;
    bool sounded;
    bool ringing;
    bool queued;
    std::int64_t sinceNs;  // since the last activity
    bool close;
    friend void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }
};

class StreamMayClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(StreamMayClose, FollowsTheRule) {
    const CloseCase& c = GetParam();
    Stream stream;
    if (c.sounded) {
        stream.Periods(1, 1, 0);
        if (!c.ringing) {
            stream.RingOut(0);
        }
    }
    EXPECT_EQ(stream.activity.MayClose(c.chosen, c.queued, 0, c.sinceNs, c.pauseAfter), c.close);
}

constexpr std::int64_t kGrace =
    std::chrono::duration_cast<std::chrono::nanoseconds>(StreamActivity::kNotChosenGrace).count();

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamMayClose,
    ::testing::Values(
        CloseCase{"ChosenIsKeptWithoutAPause", true, 0s, true, false, false, 3600 * kSecond, false},
        CloseCase{"ChosenGoesAfterThePause", true, 30s, true, false, false, 30 * kSecond, true},
        CloseCase{"ChosenNotBeforeThePause", true, 30s, true, false, false, 29 * kSecond, false},
        CloseCase{"ChosenNotWhileItRings", true, 30s, true, true, false, 60 * kSecond, false},
        CloseCase{"ChosenSilentSinceItsStartWaitsForTheTail", true, 30s, false, false, false,
                  60 * kSecond, false},
        CloseCase{"NotChosenGoesOnceRungOut", false, 0s, true, false, false, kGrace, true},
        CloseCase{"NotChosenNotWithinTheGrace", false, 0s, true, false, false, kGrace - 1, false},
        CloseCase{"NotChosenNotWhileItRings", false, 0s, true, true, false, 60 * kSecond, false},
        CloseCase{"NotChosenSilentSinceItsStartGoesAtOnce", false, 0s, false, false, false, kGrace,
                  true},
        CloseCase{"NeverWithAMessageQueued", false, 0s, true, false, true, 60 * kSecond, false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mt
