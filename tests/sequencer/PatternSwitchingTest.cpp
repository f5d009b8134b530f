// Which pattern of the set plays, measure by measure: the rules on their own.
#include "sequencer/PatternSwitching.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace mt {
namespace {

constexpr std::array<std::int32_t, kPatternSlots> kAll44 = {16, 16, 16, 16, 16, 16, 16, 16};

TEST(PatternSwitching, PickedWhilePlayingWaitsForTheMeasureAndThePlayingOneTakesItBack) {
    PatternSwitching set;
    EXPECT_TRUE(set.Pick(4, false));
    EXPECT_FALSE(set.Pick(4, false));
    EXPECT_EQ(set.Start(), 4);
    EXPECT_FALSE(set.Pick(2, true));
    EXPECT_EQ(set.Playing(), 4);
    EXPECT_EQ(set.Queued(), std::optional<int>(2));
    set.Pick(4, true);
    EXPECT_FALSE(set.Queued());
    EXPECT_EQ(set.NextMeasure(), 4);
    set.Pick(2, true);
    EXPECT_EQ(set.NextMeasure(), 2);
    EXPECT_EQ(set.NextMeasure(), 2);
    set.Pick(7, true);
    set.Stopped();
    EXPECT_FALSE(set.Queued());
    EXPECT_EQ(set.Playing(), 2);
    EXPECT_FALSE(set.Pick(8, false));
    EXPECT_FALSE(set.Pick(-1, true));
}

TEST(PatternSwitching, AChainHoldsUpTo64PatternsOf1To8) {
    PatternSwitching set;
    for (std::size_t i = 0; i < kMaxChainLength; ++i) {
        ASSERT_TRUE(set.AppendToChain(static_cast<int>(i % 8)));
    }
    EXPECT_FALSE(set.AppendToChain(0));
    EXPECT_EQ(set.Chain().size(), kMaxChainLength);
    EXPECT_THROW(set.SetChain(std::vector<int>(65, 0)), std::invalid_argument);
    EXPECT_THROW(set.SetChain({0, 8}), std::invalid_argument);
    set.SetChain({});
    EXPECT_FALSE(set.ChainOn());
}

// A chain left by a pick stays set but plays no more; the next Shift+click starts a new one.
TEST(PatternSwitching, AChainLeftIsReplacedByTheNextOne) {
    PatternSwitching set;
    set.SetChain({1, 2});
    EXPECT_EQ(set.Start(), 1);
    set.Pick(1, true);  // the pattern playing, picked while the chain plays: the chain is left
    EXPECT_EQ(set.NextMeasure(), 1);
    EXPECT_FALSE(set.ChainOn());
    EXPECT_EQ(set.NextMeasure(), 1);
    set.AppendToChain(5);
    EXPECT_EQ(set.Chain(), std::vector<int>{5});
    // Set while playing, it begins with the next measure.
    EXPECT_EQ(set.NextMeasure(), 5);
    EXPECT_EQ(set.ChainPlace(), std::optional<std::size_t>(0));
}

// Under another clock the song's position picks the chain's pattern and step, each pattern's
// measure as long as its own; a queued pattern takes over where a measure begins, and then keeps
// its own bar lines.
TEST(PatternSwitching, TheSongsPositionPicksTheChainsPatternAndStep) {
    std::array<std::int32_t, kPatternSlots> steps = kAll44;
    steps[1] = 12;
    const struct Case {
        std::int64_t songStep;
        int slot;
        std::int32_t step;
    } cases[] = {{0, 0, 0},  {15, 0, 15}, {16, 1, 0},  {27, 1, 11},          {28, 2, 0},
                 {44, 0, 0}, {60, 1, 0},  {-1, 2, 15}, {44 * 100 + 20, 1, 4}};
    PatternSwitching set;
    set.SetChain({0, 1, 2});
    set.Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.songStep);
        const PatternSwitching::Place place = set.At(c.songStep, steps);
        EXPECT_EQ(place.Slot, c.slot);
        EXPECT_EQ(place.Step, c.step);
    }
    set.Pick(1, true);
    EXPECT_EQ(set.At(44 * 100 + 21, steps).Slot, 1);  // mid-measure: still the chain's
    EXPECT_EQ(set.At(44 * 100 + 28, steps).Slot, 1);  // the chain's next measure: left there
    EXPECT_FALSE(set.ChainOn());
    EXPECT_EQ(set.At(44 * 100 + 28 + 12, steps).Step, 0);
    set.Pick(0, true);
    EXPECT_EQ(set.At(44 * 100 + 28 + 16, steps).Slot, 1);
    const PatternSwitching::Place next = set.At(44 * 100 + 28 + 24, steps);
    EXPECT_EQ(next.Slot, 0);
    EXPECT_EQ(next.Step, 0);
    EXPECT_EQ(set.At(44 * 100 + 28 + 24 + 17, steps).Step, 1);
}

}  // namespace
}  // namespace mt
