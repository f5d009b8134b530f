/*
 * Checks that a ScopedDueTime sets the due time for its own thread only and gives back the outer
 * value at its end.
 */
#include "midi/DueTime.h"

#include <gtest/gtest.h>

#include <thread>

namespace mt {
namespace {

using namespace std::chrono_literals;

TEST(DueTime, HoldsForTheScopeOnItsThreadAndRestoresTheOuterOne) {
    EXPECT_EQ(CurrentDueTime(), 0ns);
    {
        const ScopedDueTime outer(5ms);
        EXPECT_EQ(CurrentDueTime(), 5ms);
        {
            const ScopedDueTime inner(7ms);
            EXPECT_EQ(CurrentDueTime(), 7ms);
        }
        EXPECT_EQ(CurrentDueTime(), 5ms);
        // Starts at -1, so a 0 can only come from the thread's own read.
        std::chrono::nanoseconds elsewhere{-1};
        std::thread([&elsewhere] { elsewhere = CurrentDueTime(); }).join();
        EXPECT_EQ(elsewhere, 0ns) << "another thread's sends are due now";
    }
    EXPECT_EQ(CurrentDueTime(), 0ns);
}

}  // namespace
}  // namespace mt
