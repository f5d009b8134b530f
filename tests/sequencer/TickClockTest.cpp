#include "sequencer/TickClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mt {
namespace {

// Note ends and tap tempo are measured on this clock, so it must tell single milliseconds apart.
// A coarse system tick (Windows' GetTickCount advances in 10 to 16 ms steps) never steps by one;
// a fine clock, read in a tight loop, does nearly every time, even on a busy machine.
TEST(SteadyTickClockTest, AdvancesInSingleMillisecondsAndNeverBack) {
    SteadyTickClock clock;
    std::vector<std::int64_t> steps;
    std::int64_t last = clock.NowMs();
    const std::int64_t start = last;
    while (steps.size() < 50 && last - start < 2000) {
        const std::int64_t now = clock.NowMs();
        ASSERT_GE(now, last);
        if (now != last) {
            steps.push_back(now - last);
            last = now;
        }
    }
    int single = 0;
    for (const std::int64_t step : steps) {
        single += step == 1 ? 1 : 0;
    }
    EXPECT_GT(single, 0) << "no step of one millisecond in " << steps.size() << " steps";
}

}  // namespace
}  // namespace mt
