#include "base/SpscQueue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace mt {
namespace {

TEST(SpscQueue, KeepsOrderAndDropsTheNewestWhenFull) {
    SpscQueue<int> queue(8);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(queue.Push(i), i < 8) << i;  // every slot holds a value
    }
    EXPECT_EQ(queue.Dropped(), 2u);
    std::vector<int> popped;
    for (int value = 0; queue.Pop(value);) {
        popped.push_back(value);
    }
    EXPECT_EQ(popped, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Room again after draining; what was dropped stays counted.
    EXPECT_TRUE(queue.Push(42));
    int value = 0;
    ASSERT_TRUE(queue.Pop(value));
    EXPECT_EQ(value, 42);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(queue.Dropped(), 2u);
}

// A producer and a consumer on two threads, wrapping around the ring many times: every value
// that was not counted as dropped arrives, once, in order.
TEST(SpscQueue, TwoThreadsSeeEveryValueInOrder) {
    SpscQueue<std::uint32_t> queue(64);
    constexpr std::uint32_t kCount = 200000;
    std::vector<std::uint32_t> accepted;
    std::thread producer([&] {
        accepted.reserve(kCount);
        for (std::uint32_t i = 0; i < kCount; ++i) {
            if (queue.Push(i)) {
                accepted.push_back(i);
            }
        }
    });
    std::vector<std::uint32_t> received;
    received.reserve(kCount);
    std::uint32_t value = 0;
    while (received.size() + queue.Dropped() < kCount) {
        if (queue.Pop(value)) {
            received.push_back(value);
        }
    }
    producer.join();
    while (queue.Pop(value)) {
        received.push_back(value);
    }
    EXPECT_EQ(received, accepted);
    EXPECT_EQ(received.size() + queue.Dropped(), kCount);
}

}  // namespace
}  // namespace mt
