#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "system/Doorbell.h"

namespace mt {
namespace {

// Whether the handle is readable now, without waiting (timeoutMs 0) or waiting up to timeoutMs.
bool Readable(const Doorbell& bell, int timeoutMs = 0) {
    pollfd watched{static_cast<int>(bell.Handle()), POLLIN, 0};
    return poll(&watched, 1, timeoutMs) == 1 && (watched.revents & POLLIN) != 0;
}

// Rings from another thread wake the watcher once until it acknowledges them, however many came.
TEST(LinuxDoorbell, RingsFromAnotherThreadWakeTheWatcherUntilAcknowledged) {
    const auto bell = CreateDoorbell();
    ASSERT_NE(bell, nullptr);
    EXPECT_FALSE(Readable(*bell));
    std::thread ringer([&bell] {
        for (int i = 0; i < 1000; ++i) {
            bell->Wake();
        }
    });
    EXPECT_TRUE(Readable(*bell, 10'000));
    ringer.join();
    bell->Acknowledge();
    EXPECT_FALSE(Readable(*bell));
    bell->Acknowledge();  // nothing rung: returns at once
    bell->Wake();
    EXPECT_TRUE(Readable(*bell));
}

}  // namespace
}  // namespace mt
