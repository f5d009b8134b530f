// The played sequence's line of frames on the JACK output: counted from the grid's step 0, to the
// frame, whatever the server's mapping of times to frames does, and laid anew only where that
// mapping and the line have drifted too far apart.
#include "midi/platform/jack/GridFrames.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace mt {
namespace {

using namespace std::chrono_literals;

TEST(FramesIn, RoundsTheWholeSpanOnceToTheNearestFrame) {
    struct Case {
        std::chrono::nanoseconds span;
        std::uint32_t rate;
        std::uint64_t frames;
    };
    const Case cases[] = {
        {0ns, 48000, 0},
        {29ms, 48000, 1392},
        // 517 BPM: a pulse is 29 ms / 6 = 4833333 ns, 231.99998 frames at 48 kHz.
        {4833333ns, 48000, 232},
        // 10000 pulses summed one by one as whole frames would be 10000 x 232; the span is
        // rounded once.
        {48333333333ns, 48000, 2320000},
        {29ms, 44100, 1279},  // 1278.9 frames
        {10416ns, 48000, 0},  // under half a frame
        {10417ns, 48000, 1},  // over half a frame
        {3600s + 1ms, 192000, 691200192},
        {-5ms, 48000, 0},  // never before step 0
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FramesIn(c.span, c.rate), c.frames) << c.span.count() << " ns at " << c.rate;
    }
}

constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kEarly = 720;   // 15 ms
constexpr std::uint32_t kLate = 12000;  // 250 ms

GridPosition At(std::uint64_t grid, std::int64_t pulse, std::int64_t intervalMs = 29) {
    return {grid, 5s, {}, GridOffset(0, pulse, intervalMs * 1'000'000, 6)};
}

TEST(GridFrames, EveryMessageLiesItsOffsetsFramesAfterTheFrameStepZeroMappedTo) {
    GridFrames grids(kRate, kEarly, kLate);
    // Step 0 maps to frame 100000; later mappings wobble by some frames either way.
    EXPECT_EQ(grids.FrameOf(At(1, 0), 100000, 100000), 100000u);
    EXPECT_EQ(grids.FrameOf(At(1, 1), 100003, 100235), 100232u);
    EXPECT_EQ(grids.FrameOf(At(1, 6), 99990, 101388), 101392u);
    EXPECT_EQ(grids.FrameOf(At(1, 6000), 100050, 1492050), 100000u + 1392000u);
    EXPECT_EQ(grids.Relaid(), 0u);
}

TEST(GridFrames, ALineDriftedTooFarFromTheMappedFramesIsLaidAnewThroughTheMessage) {
    struct Case {
        const char* what;
        std::int64_t apart;  // the mapped frame minus the line's frame
        bool relaid;
    };
    const Case cases[] = {
        {"the line early by the bound", kEarly, false},
        {"the line too early: it could arrive late", kEarly + 1, true},
        {"the line late by the bound", -static_cast<std::int64_t>(kLate), false},
        {"the line too late: clicks would wait behind it", -static_cast<std::int64_t>(kLate) - 1,
         true},
    };
    for (const Case& c : cases) {
        GridFrames grids(kRate, kEarly, kLate);
        ASSERT_EQ(grids.FrameOf(At(7, 0), 100000, 100000), 100000u);
        const auto mapped = static_cast<std::uint32_t>(101392 + c.apart);
        const std::uint32_t frame = grids.FrameOf(At(7, 6), 0, mapped);
        EXPECT_EQ(frame, c.relaid ? mapped : 101392u) << c.what;
        EXPECT_EQ(grids.Relaid(), c.relaid ? 1u : 0u) << c.what;
        // The new line holds from there on.
        EXPECT_EQ(grids.FrameOf(At(7, 12), 0, mapped + 1392), frame + 1392) << c.what;
    }
}

TEST(GridFrames, ALineLaidOnTheServersClockStartsAtItsFrameAndIsKept) {
    GridFrames grids(kRate, kEarly, kLate);
    GridPosition at = At(3, 0);
    at.StartFrame = 0xFFFFFF00u;  // the count wraps within the sequence
    EXPECT_EQ(grids.FrameOf(at, 5, 5), 0xFFFFFF00u);
    at.Offset = GridOffset(2, 0, 29'000'000);
    EXPECT_EQ(grids.FrameOf(at, 5, 1'000'000), 0xFFFFFF00u + 2784u);
    EXPECT_EQ(grids.Relaid(), 0u);
}

// A tempo change begins a grid at a step of the sequence: its step 0 goes on the frame the line
// before gives that time, not where the time maps to now (after an overrun the server's mapping
// is off by thousands of frames for seconds), so the sequence keeps one line from Play on.
TEST(GridFrames, AGridThatFollowsAnotherStartsOnTheOthersLine) {
    GridFrames grids(kRate, kEarly, kLate);
    EXPECT_EQ(grids.FrameOf(At(1, 0), 100000, 100000), 100000u);
    // 90 BPM for two steps, then 240 BPM: the new grid's step 0 is 334 ms on (16032 frames).
    GridPosition faster{2, 5s + 334ms, {}, GridOffset(0, 0, 63'000'000, 6), 1};
    EXPECT_EQ(grids.FrameOf(faster, 113000, 113000), 116032u);
    faster.Offset = GridOffset(1, 3, 63'000'000, 6);
    EXPECT_EQ(grids.FrameOf(faster, 0, 114000), 116032u + 4536u);
    // Once more after the first line was laid anew: the new line is the one gone on from.
    GridFrames relaid(kRate, kEarly, kLate);
    relaid.FrameOf(At(1, 0), 100000, 100000);
    ASSERT_EQ(relaid.FrameOf(At(1, 6), 0, 80000), 80000u);
    ASSERT_EQ(relaid.Relaid(), 1u);
    faster.Offset = {};
    EXPECT_EQ(relaid.FrameOf(faster, 113000, 94650), 80000u - 1392u + 16032u);
    // A grid begun at Play, and one whose grid before is unknown, start where they map.
    EXPECT_EQ(grids.FrameOf({3, 9s, {}, {}, 0}, 555555, 555555), 555555u);
    EXPECT_EQ(grids.FrameOf({4, 10s, {}, {}, 99}, 666666, 666666), 666666u);
    EXPECT_EQ(grids.Relaid(), 0u);
}

TEST(GridFrames, EachGridHasItsOwnLineAndTheGridBeforeKeepsItsOwn) {
    GridFrames grids(kRate, kEarly, kLate);
    EXPECT_EQ(grids.FrameOf(At(1, 0), 1000, 1000), 1000u);
    // A tempo change: the next grid's step 0 maps to a frame of its own.
    EXPECT_EQ(grids.FrameOf(At(2, 0, 63), 5000, 5000), 5000u);
    // A pulse of the grid before, owed: still on its own line.
    EXPECT_EQ(grids.FrameOf(At(1, 2), 9999, 1466), 1464u);
    for (std::uint64_t grid = 3; grid < 6; ++grid) {
        grids.FrameOf(At(grid, 0), 1000 * static_cast<std::uint32_t>(grid), 0);
    }
    // Four grids are kept; the first is gone, and met again it is laid where it maps now.
    EXPECT_EQ(grids.FrameOf(At(1, 0), 77777, 77777), 77777u);
}

}  // namespace
}  // namespace mt
