// The grid the engine's steps lie on: where it goes on, where a new one begins, and where each
// step and pulse lies on it.
#include "sequencer/SequenceGrid.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mt {
namespace {

constexpr std::int64_t kMs = 1'000'000;

TEST(SequenceGrid, GoesOnAtTheNextStepTimeAndBeginsANewGridAnywhereElse) {
    struct StepCase {
        std::int64_t dueMs;  // -1: kDueNow
        std::uint32_t intervalMs;
        bool newGrid;        // a grid other than the step before's
        std::int64_t index;  // steps since its step 0
        std::int64_t startMs;
    };
    struct Case {
        std::string what;
        std::vector<StepCase> steps;
    };
    const std::vector<Case> cases = {
        {"steps on time go on, one grid",
         {{1000, 29, true, 0, 1000}, {1029, 29, false, 1, 1000}, {1058, 29, false, 2, 1000}}},
        {"a tempo change begins a grid at its step",
         {{1000, 167, true, 0, 1000},
          {1167, 167, false, 1, 1000},
          {1334, 63, true, 0, 1334},
          {1397, 63, false, 1, 1334}}},
        {"a step off the grid (a timer that began a fresh period) begins a grid there",
         {{1000, 100, true, 0, 1000},
          {1050, 100, true, 0, 1050},
          {1150, 100, false, 1, 1050},
          {1230, 100, true, 0, 1230}}},
        {"deadlines the wake-up dropped are counted: the grid stays",
         {{1000, 100, true, 0, 1000},
          {1100, 100, false, 1, 1000},
          {1400, 100, false, 4, 1000},
          {1500, 100, false, 5, 1000}}},
        {"a step at the same time again, or earlier, begins a grid",
         {{1000, 100, true, 0, 1000}, {1000, 100, true, 0, 1000}, {900, 100, true, 0, 900}}},
        {"a step of unknown time lies on no grid; the next begins one",
         {{1000, 100, true, 0, 1000}, {-1, 100, true, 0, 0}, {1200, 100, true, 0, 1200}}},
    };
    for (const Case& c : cases) {
        SequenceGrid grid;
        std::uint64_t before = 0;
        for (std::size_t n = 0; n < c.steps.size(); ++n) {
            const StepCase& s = c.steps[n];
            const DueTime due = s.dueMs < 0 ? kDueNow : DueTime(s.dueMs * kMs);
            const GridStep step = grid.Step(due, s.intervalMs);
            const std::string where = c.what + ", step " + std::to_string(n);
            EXPECT_EQ(step.Grid != before, s.newGrid) << where;
            EXPECT_EQ(step.Grid == 0, s.dueMs < 0) << where;
            EXPECT_EQ(step.Index, s.index) << where;
            EXPECT_EQ(step.Due, due) << where;
            if (step.Grid != 0) {
                EXPECT_EQ(step.Start, DueTime(s.startMs * kMs)) << where;
                EXPECT_EQ(step.At().Offset + step.Start, due) << where;
            }
            before = step.Grid;
        }
    }
}

TEST(SequenceGrid, RestartBeginsANewGridAtTheNextStepAndNoGridIsUsedTwice) {
    SequenceGrid grid;
    const GridStep first = grid.Step(DueTime(1000 * kMs), 100);
    grid.Restart();
    EXPECT_EQ(grid.Current().Grid, 0u);
    // On the old grid's next step time, yet Play began a new grid.
    const GridStep again = grid.Step(DueTime(1100 * kMs), 100);
    EXPECT_NE(again.Grid, first.Grid);
    EXPECT_EQ(again.Index, 0);
    SequenceGrid other;
    EXPECT_NE(other.Step(DueTime(1000 * kMs), 100).Grid, again.Grid) << "ids are the process's";
}

// A grid begun at a step of the sequence (a tempo change, a fresh period) goes on from the grid
// before, so that an output counting frames keeps one line from Play on; one begun at Play, or
// after a step of unknown time, follows none.
TEST(SequenceGrid, AGridBegunWhilePlayingFollowsTheGridBeforeAndOneBegunAtPlayNone) {
    SequenceGrid grid;
    const GridStep first = grid.Step(DueTime(1000 * kMs), 167);
    EXPECT_EQ(first.Follows, 0u);
    const GridStep faster = grid.Step(DueTime(1167 * kMs), 63);
    EXPECT_EQ(faster.Follows, first.Grid);
    EXPECT_EQ(faster.At(3, 6).Follows, first.Grid);
    const GridStep fresh = grid.Step(DueTime(1200 * kMs), 63);
    EXPECT_EQ(fresh.Follows, faster.Grid) << "a step off the grid";
    EXPECT_EQ(grid.Step(DueTime(1263 * kMs), 63).Follows, faster.Grid) << "the same grid goes on";
    grid.Restart();
    EXPECT_EQ(grid.Step(DueTime(1326 * kMs), 63).Follows, 0u) << "Play";
    grid.Step(kDueNow, 63);
    EXPECT_EQ(grid.Step(DueTime(1400 * kMs), 63).Follows, 0u) << "after a step of unknown time";
}

TEST(SequenceGrid, APulseLiesItsSixthsOfTheIntervalAfterItsStepCountedFromStepZero) {
    SequenceGrid grid;
    GridStep step;
    for (int n = 0; n <= 1000; ++n) {
        step = grid.Step(DueTime(5000 * kMs + n * 29 * kMs), 29);
    }
    ASSERT_EQ(step.Index, 1000);
    // (1000 x 6 + 5) x 29 ms / 6, the product first: 29'024'166'666 ns.
    const GridPosition at = step.At(5, 6);
    EXPECT_EQ(at.Grid, step.Grid);
    EXPECT_EQ(at.Start, DueTime(5000 * kMs));
    EXPECT_FALSE(at.StartFrame.has_value());
    EXPECT_EQ(at.Offset.count(), 29'024'166'666);
    EXPECT_EQ(GridOffset(1000, 5, 29 * kMs, 6), at.Offset);
}

}  // namespace
}  // namespace mt
