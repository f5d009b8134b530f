// The window's tick timer: the engine's timer rules on the precise timer, wake-ups turned into
// ticks, and the system's wake-up driving it for real. The rules are checked on a wake-up of the
// test's own, whose deadlines the test makes; nothing here measures time.
#include "ui/PreciseTimer.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <chrono>
#include <vector>

#include "system/PeriodicWakeup.h"
#include "tests/support/RequireAll.h"
#include "ui/QtTickTimer.h"

namespace mt::test {
namespace {

using namespace std::chrono_literals;

// Records every fresh grid and stop; Pass(n) makes n deadlines pass at once.
class FakeWakeup : public PeriodicWakeup {
  public:
    struct Log {
        std::vector<std::chrono::nanoseconds> grids;
        int stops = 0;
    };
    explicit FakeWakeup(Log& log) : log_(log), fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~FakeWakeup() override { close(fd_); }

    std::intptr_t Handle() const override { return fd_; }
    void Start(std::chrono::nanoseconds period) override {
        Acknowledge();
        log_.grids.push_back(period);
    }
    void Stop() override {
        Acknowledge();
        ++log_.stops;
    }
    std::uint64_t Acknowledge() override {
        std::uint64_t passed = 0;
        return read(fd_, &passed, sizeof passed) == sizeof passed ? passed : 0;
    }
    void Pass(std::uint64_t deadlines) { (void)!write(fd_, &deadlines, sizeof deadlines); }

  private:
    Log& log_;
    int fd_;
};

struct Fixture {
    FakeWakeup::Log log;
    FakeWakeup* wakeup;
    PreciseTimer timer;
    QtTickTimer ticker;

    Fixture()
        : wakeup(new FakeWakeup(log)),
          timer(std::unique_ptr<PeriodicWakeup>(wakeup), nullptr),
          ticker(timer) {}
};

TEST(PreciseTimer, KeepsTheEngineTimerRules) {
    Fixture f;
    f.ticker.SetInterval(167);
    EXPECT_TRUE(f.log.grids.empty()) << "a disabled timer starts no grid";
    f.ticker.SetEnabled(true);
    ASSERT_EQ(f.log.grids.size(), 1u);
    EXPECT_EQ(f.log.grids.back(), 167ms);

    f.ticker.SetEnabled(true);
    EXPECT_EQ(f.log.grids.size(), 1u) << "enabling an enabled timer restarted its period";
    f.ticker.SetInterval(167);
    EXPECT_EQ(f.log.grids.size(), 1u) << "the same interval restarted the period";

    f.ticker.SetInterval(29);
    ASSERT_EQ(f.log.grids.size(), 2u) << "a new interval begins a fresh period at once";
    EXPECT_EQ(f.log.grids.back(), 29ms);
    EXPECT_EQ(f.ticker.Interval(), 29u);

    f.ticker.SetEnabled(false);
    EXPECT_FALSE(f.ticker.Enabled());
    EXPECT_EQ(f.log.stops, 1);
    f.ticker.SetInterval(125);
    EXPECT_EQ(f.log.grids.size(), 2u) << "a stopped timer only remembers the interval";
    f.ticker.SetEnabled(true);
    ASSERT_EQ(f.log.grids.size(), 3u) << "enabling a stopped timer starts a fresh period";
    EXPECT_EQ(f.log.grids.back(), 125ms);
}

TEST(PreciseTimer, EachWakeUpIsOneTickAndDeadlinesMissedMeanwhileAreNotMadeUp) {
    Fixture f;
    QSignalSpy ticks(&f.timer, &PreciseTimer::timeout);
    f.ticker.SetInterval(29);
    f.ticker.SetEnabled(true);

    f.wakeup->Pass(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks.count(), 1);

    // The loop was busy for three deadlines: one tick, and the next on the grid again.
    f.wakeup->Pass(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks.count(), 2);

    f.ticker.SetEnabled(false);
    f.wakeup->Pass(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(ticks.count(), 2) << "a stopped timer ticked";
}

TEST(PreciseTimer, TheSystemWakeUpTicksAndStops) {
    PreciseTimer timer;
    if (!timer.WakesToTheMicrosecond()) {
        CANNOT_RUN() << "this system has no periodic wake-up; the QTimer stands in";
    }
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.setInterval(2);
    timer.start();
    // Only bounds how long a failing test waits.
    for (int i = 0; i < 500 && ticks.count() < 3; ++i) {
        ticks.wait(10);
    }
    EXPECT_GE(ticks.count(), 3);
    timer.stop();
    const auto after = ticks.count();
    QCoreApplication::processEvents();
    ticks.wait(20);
    EXPECT_EQ(ticks.count(), after) << "ticks went on after stop";
}

// Each tick tells the deadline it is for: on one grid (whole intervals apart, however late the
// tick ran), never after the tick itself, and only during the tick.
TEST(PreciseTimer, EachTickKnowsItsDeadlineOnTheGrid) {
    PreciseTimer timer;
    if (!timer.WakesToTheMicrosecond()) {
        CANNOT_RUN() << "this system has no periodic wake-up; the QTimer stands in";
    }
    std::vector<std::chrono::nanoseconds> deadlines;
    QObject::connect(&timer, &PreciseTimer::timeout, [&] {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        EXPECT_LE(timer.DueTime(), now);
        deadlines.push_back(timer.DueTime());
    });
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.setInterval(3);
    timer.start();
    // Only bounds how long a failing test waits.
    for (int i = 0; i < 500 && deadlines.size() < 4; ++i) {
        ticks.wait(10);
    }
    timer.stop();
    ASSERT_GE(deadlines.size(), 4u);
    for (std::size_t i = 1; i < deadlines.size(); ++i) {
        const auto step = deadlines[i] - deadlines[i - 1];
        EXPECT_GT(step.count(), 0);
        EXPECT_EQ(step % 3ms, 0ns) << "deadline " << i << " is off the grid";
    }
    EXPECT_EQ(timer.DueTime(), 0ns) << "outside a tick there is no deadline";
}

TEST(PreciseTimer, StartAtWakesOnceForItsDeadline) {
    PreciseTimer timer;
    ASSERT_TRUE(timer.WakesToTheMicrosecond()) << "this system has no periodic wake-up";
    std::vector<std::chrono::nanoseconds> deadlines;
    QObject::connect(&timer, &PreciseTimer::timeout, [&] { deadlines.push_back(timer.DueTime()); });
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    const auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()) +
                          5ms + 123ns;
    timer.StartAt(deadline);
    EXPECT_TRUE(timer.isActive());
    for (int i = 0; i < 500 && ticks.count() < 1; ++i) {
        ticks.wait(10);
    }
    ASSERT_EQ(deadlines, std::vector<std::chrono::nanoseconds>{deadline});
    EXPECT_FALSE(timer.isActive()) << "a single deadline leaves the timer stopped";
    EXPECT_FALSE(ticks.wait(30)) << "it woke again";
}

TEST(PreciseTimer, ANewIntervalFromTheNextDeadlineKeepsThatDeadline) {
    PreciseTimer timer;
    ASSERT_TRUE(timer.WakesToTheMicrosecond()) << "this system has no periodic wake-up";
    QtTickTimer ticker(timer);
    ticker.SetTempoAtNextStep(true);
    std::vector<std::chrono::nanoseconds> deadlines;
    QObject::connect(&timer, &PreciseTimer::timeout, [&] {
        deadlines.push_back(timer.DueTime());
        if (deadlines.size() == 2) {
            ticker.SetInterval(7);  // within the step from the second deadline on
        }
    });
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    ticker.SetInterval(20);
    ticker.SetEnabled(true);
    for (int i = 0; i < 500 && ticks.count() < 5; ++i) {
        ticks.wait(10);
    }
    ticker.SetEnabled(false);
    ASSERT_GE(deadlines.size(), 5u);
    // A busy loop may let deadlines pass unseen (each wake-up is one tick); those seen are on
    // the old grid up to the change, and on a grid of 7 ms from the old one's next deadline on.
    EXPECT_EQ((deadlines[1] - deadlines[0]) % 20ms, 0ns);
    const auto change = deadlines[1] + 20ms;
    for (std::size_t i = 2; i < deadlines.size(); ++i) {
        EXPECT_GE(deadlines[i], change);
        EXPECT_EQ((deadlines[i] - change) % 7ms, 0ns) << "deadline " << i << " off the new grid";
    }
    EXPECT_EQ(ticker.Interval(), 7u);
}

TEST(PreciseTimer, WithoutASystemWakeUpAPreciseQTimerStandsIn) {
    PreciseTimer timer(nullptr, nullptr);
    EXPECT_FALSE(timer.WakesToTheMicrosecond());
    EXPECT_EQ(timer.timerType(), Qt::PreciseTimer);
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    QtTickTimer ticker(timer);
    ticker.SetInterval(2);
    ticker.SetEnabled(true);
    for (int i = 0; i < 500 && ticks.count() < 2; ++i) {
        ticks.wait(10);
    }
    EXPECT_GE(ticks.count(), 2);
    ticker.SetEnabled(false);
    EXPECT_FALSE(timer.isActive());
}

}  // namespace
}  // namespace mt::test
