/*
 * Checks how a tempo becomes the timer interval of a sixteenth note and how a run of taps becomes
 * a tempo. The first tests call IntervalForBpm directly. The tap tests move a fake clock by hand
 * and call either TapTempo or the button handlers of TempoControl, then read the box, the timer
 * and the tap state. Taps build on the TapState left by the taps before them, so their order and
 * clock times within a test matter.
 */
#include "sequencer/Tempo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/FakeTime.h"

namespace mt {
namespace {

// A tempo and its expected interval in milliseconds: 60000 / BPM / 4, which is 15000 / BPM,
// rounded. At 16 BPM that is 937.5, giving 938; at 48 it is 312.5, giving 312.
struct IntervalCase {
    float bpm;
    std::uint32_t interval;
};

class IntervalRule : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalRule, IsASixteenthNoteRoundedHalfToEven) {
    EXPECT_EQ(IntervalForBpm(GetParam().bpm), GetParam().interval) << GetParam().bpm;
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntervalRule,
    ::testing::Values(
        // The five tempos where 15000 / BPM lies exactly halfway: ties go to the even integer.
        IntervalCase{16, 938}, IntervalCase{48, 312}, IntervalCase{80, 188}, IntervalCase{240, 62},
        IntervalCase{400, 38},
        // Others, including both ends of the range.
        IntervalCase{10, 1500}, IntervalCase{90, 167}, IntervalCase{120, 125},
        IntervalCase{128, 117}, IntervalCase{256, 59}, IntervalCase{512, 29},
        // A typed fraction is used as it is.
        IntervalCase{90.4f, 166}, IntervalCase{47.9f, 313}));

TEST(IntervalRule, OnlyFiveIntegerTemposAreTies) {
    std::vector<int> ties;
    for (int bpm = 10; bpm <= 512; ++bpm) {
        // When 30000 divides evenly by the tempo but 15000 does not, 15000 / bpm is half of an odd
        // number. For 48, 30000 / 48 is 625, so the interval is exactly 312.5.
        if ((15000 * 2) % bpm == 0 && 15000 % bpm != 0) {
            ties.push_back(bpm);
        }
        // Nearest integer to 15000 / bpm for every non-tie tempo.
        const double exact = 15000.0 / bpm;
        const auto interval = static_cast<double>(IntervalForBpm(static_cast<float>(bpm)));
        // The bound includes 0.5, so a tie passes whichever way it is rounded; the table above
        // fixes the direction.
        EXPECT_LE(std::abs(interval - exact), 0.5) << bpm;
    }
    EXPECT_EQ(ties, (std::vector<int>{16, 48, 80, 240, 400}));
}

// A BPM box that keeps what it is shown, as given, and counts program changes.
class FakeBpmBox : public BpmBox {
  public:
    float value = kDefaultBpm;
    int setCalls = 0;
    void SetValue(float v) override {
        ++setCalls;
        value = v;
    }
};

// The control is built from the four objects above it, so they must stay declared first.
class TapTest : public ::testing::Test {
  protected:
    test::FakeClock clock;
    test::FakeTimer timer;
    TapState tapState;
    FakeBpmBox box;
    TempoControl tempo{box, timer, tapState, clock};

    void SetUp() override {
        clock.now = 100000;
        InitTapState(tapState, clock);
    }
    // Taps at the given offsets from `base` and returns each tap's BPM.
    std::vector<std::int32_t> TapsAt(std::initializer_list<std::int64_t> offsets,
                                     std::int64_t base = 200000) {
        std::vector<std::int32_t> results;
        for (std::int64_t t : offsets) {
            // Offsets count from the base, not from the previous tap. Tests that call this twice
            // with bases 100000 ms apart therefore begin a new series.
            clock.now = base + t;
            results.push_back(TapTempo(tapState, clock));
        }
        return results;
    }
};

// The clock moves on by one at each read, so 10, 11 and 12 also pin the order in which the three
// times are read.
TEST_F(TapTest, StartUpReadsTheClockOncePerTimeAndStartsNoSeries) {
    test::FakeClock stepping;
    stepping.now = 10;
    stepping.stepPerRead = 1;
    TapState state;
    state.TapCount = 0;
    InitTapState(state, stepping);
    EXPECT_EQ(state.CurrentTapTime, 10);
    EXPECT_EQ(state.LastTapTime, 11);
    EXPECT_EQ(state.FirstTapTime, 12);
    EXPECT_EQ(state.TapCount, 0);
}

// The tempo is intervals x 60000 / time since the first tap: 3 x 60000 / 1600 is 112.5, expected
// as 112. The other two series give 62.5 and 312.5.
TEST_F(TapTest, SeriesAverageOverAllIntervalsSinceTheFirstTap) {
    EXPECT_EQ(TapsAt({0, 500, 1000, 1600}), (std::vector<std::int32_t>{90, 120, 120, 112}));
    EXPECT_EQ(TapsAt({0, 960}, 300000), (std::vector<std::int32_t>{90, 62}));
    EXPECT_EQ(TapsAt({0, 192}, 400000), (std::vector<std::int32_t>{90, 312}));
}

TEST_F(TapTest, APauseOfExactly4000MsContinuesTheSeriesAndOneMoreStartsANewOne) {
    EXPECT_EQ(TapsAt({0, 4000}), (std::vector<std::int32_t>{90, 15}));
    EXPECT_EQ(TapsAt({0, 4001}, 300000), (std::vector<std::int32_t>{90, 90}));
    EXPECT_EQ(tapState.FirstTapTime, 304001);
    EXPECT_EQ(tapState.TapCount, 1);
}

// Measured from the first tap, the pause at 6000 would exceed the limit and the third tap would
// give 90.
TEST_F(TapTest, ThePauseCountsFromThePreviousTapTheAverageFromTheFirst) {
    // Every gap is under 4000 ms although the series is far longer.
    EXPECT_EQ(TapsAt({0, 3000, 6000, 9000}), (std::vector<std::int32_t>{90, 20, 20, 20}));
}

// Start-up stored times only 10 ms before this tap, so the zero count, not the pause, must mark it
// as the first.
TEST_F(TapTest, TheFirstTapAfterStartUpStartsASeriesEvenWithinFourSeconds) {
    EXPECT_EQ(TapsAt({0}, 100010), std::vector<std::int32_t>{90});
}

// No time has passed at the second tap, so there is nothing to divide by. The tap at 1000 then
// gives 2 x 60000 / 1000 = 120; without the zero interval it would be 60.
TEST_F(TapTest, ATapOnTheFirstTapsMillisecondGivesTheFastestTempo) {
    EXPECT_EQ(TapsAt({0, 0}), (std::vector<std::int32_t>{90, 512}));
    // The series goes on and the zero interval counts in the average.
    EXPECT_EQ(TapsAt({1000}), std::vector<std::int32_t>{120});
}

TEST_F(TapTest, AVeryLongSeriesDoesNotOverflow) {
    clock.now = 500000;
    TapTempo(tapState, clock);
    // As if 40000 taps had come 500 ms apart: 40000 x 60000 no longer fits 32 bits.
    tapState.TapCount = 40000;
    clock.now = 500000 + 40000 * 500;
    // The last tap must move along too, or the gap would pass 4000 ms and start a new series.
    tapState.LastTapTime = clock.now - 500;
    EXPECT_EQ(TapTempo(tapState, clock), 120);
}

TEST_F(TapTest, TheFirstTapSetsTheBoxTo90AndTheIntervalTo167) {
    // A value other than the default shows that the tap itself puts 90 in the box.
    box.value = 200;
    clock.now = 200000;
    tempo.RoundButton1Click();
    EXPECT_EQ(box.value, 90);
    EXPECT_EQ(timer.interval, 167u);
}

TEST_F(TapTest, TwoTapsHalfASecondApartGive120AndA125MsInterval) {
    clock.now = 200000;
    tempo.RoundButton1Click();
    clock.now = 200500;
    tempo.RoundButton1Click();
    EXPECT_EQ(box.value, 120);
    EXPECT_EQ(timer.interval, 125u);
}

// The fake box keeps what it is given, so 512 proves the limit was applied before the call. Its
// interval is 29; an unclamped 600 would give 25.
TEST_F(TapTest, ATooFastTapIsClampedBeforeItIsShownAndTheIntervalIsWorkedOut) {
    clock.now = 200000;
    tempo.RoundButton1Click();
    clock.now = 200100;  // 600 BPM
    tempo.RoundButton1Click();
    EXPECT_EQ(box.value, 512);
    EXPECT_EQ(timer.interval, 29u);
}

TEST_F(TapTest, ADoubleClickAddsNoTapToTheTwoClicksOfItsPresses) {
    clock.now = 200000;
    tempo.RoundButton1Click();
    clock.now = 200250;
    tempo.RoundButton1Click();
    const int assignments = timer.intervalAssignments;
    tempo.RoundButton1DblClick();
    EXPECT_EQ(box.value, 240);
    EXPECT_EQ(timer.interval, 62u);
    EXPECT_EQ(tapState.TapCount, 2);
    EXPECT_EQ(timer.intervalAssignments, assignments);
}

TEST_F(TapTest, ATapGivingTheSameValueAssignsTheIntervalAgainUnchanged) {
    clock.now = 200000;
    tempo.RoundButton1Click();
    const int assignments = timer.intervalAssignments;
    clock.now = 210000;  // a new series: 90 again
    tempo.RoundButton1Click();
    EXPECT_EQ(box.value, 90);
    EXPECT_EQ(timer.interval, 167u);
    EXPECT_EQ(timer.intervalAssignments, assignments + 1);
}

TEST_F(TapTest, ABoxChangeSetsTheIntervalFromTheBoxValue) {
    tempo.SpinBox1Change(48);
    EXPECT_EQ(timer.interval, 312u);
    // The handler must not write the value back to the box that reported it.
    EXPECT_EQ(box.setCalls, 0);
}

}  // namespace
}  // namespace mt
