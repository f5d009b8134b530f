// The line of the server's frames against the monotonic clock, fitted through the cycles' first
// frames and the clock read as each began: exact through jittery wake-ups, across the frame
// count's wrap, and following the clock where the count fell behind it (an overrun).
#include "midi/platform/jack/HostTimeLine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace mt {
namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kNsPerFrame = 1e9 / 48000;

// The clock at a frame of a server at exactly 48 kHz, frame `origin` at 5 s.
std::int64_t ClockAt(std::int64_t framesSinceOrigin) {
    return 5'000'000'000 + std::llround(static_cast<double>(framesSinceOrigin) * kNsPerFrame);
}

TEST(HostTimeLine, NothingBeforeTwoCycles) {
    HostTimeLine line;
    std::int64_t host = 0;
    double nsPerFrame = 0;
    EXPECT_FALSE(line.HostAt(0, host, nsPerFrame));
    line.Add(0, ClockAt(0));
    EXPECT_FALSE(line.HostAt(0, host, nsPerFrame));
}

// Each wake-up late by 0..300 us (a pattern that repeats): the fit is within a frame of the true
// time at the latest cycle, its slope within 0.1 %, and so across the count's wrap.
TEST(HostTimeLine, FitsThroughJitteryWakeUpsAndAcrossTheWrap) {
    for (const std::uint32_t origin : {0u, 0xFFFF0000u}) {
        HostTimeLine line;
        std::uint32_t frame = origin;
        std::int64_t since = 0;
        for (int cycle = 0; cycle < 2000; ++cycle) {
            const std::int64_t late = (cycle * 7919 % 31) * 10'000;
            line.Add(frame, ClockAt(since) + late);
            frame += kFrames;
            since += kFrames;
        }
        std::int64_t host = 0;
        double nsPerFrame = 0;
        ASSERT_TRUE(line.HostAt(frame, host, nsPerFrame)) << origin;
        // The wake-ups are late by 150 us on average: the line lies that much after the frames.
        EXPECT_NEAR(static_cast<double>(host - ClockAt(since)), 150'000, kNsPerFrame) << origin;
        EXPECT_NEAR(nsPerFrame, kNsPerFrame, kNsPerFrame * 1e-3) << origin;
    }
}

// A cycle begun 20 ms too late is not made up: its frames are missing from the count, and the
// clock is 20 ms further at every frame after it. A few seconds later the line gives the clock
// again, as the peers' filters do, not the count.
TEST(HostTimeLine, FollowsTheClockWhereTheCountFellBehindIt) {
    HostTimeLine line;
    std::uint32_t frame = 0;
    std::int64_t since = 0;
    std::int64_t lost = 0;
    for (int cycle = 0; cycle < 2000; ++cycle) {
        if (cycle == 1000) {
            lost = 20'000'000;
        }
        line.Add(frame, ClockAt(since) + lost);
        frame += kFrames;
        since += kFrames;
    }
    std::int64_t host = 0;
    double nsPerFrame = 0;
    ASSERT_TRUE(line.HostAt(frame, host, nsPerFrame));
    EXPECT_NEAR(static_cast<double>(host - ClockAt(since)), 20'000'000, kNsPerFrame);
}

}  // namespace
}  // namespace mt
