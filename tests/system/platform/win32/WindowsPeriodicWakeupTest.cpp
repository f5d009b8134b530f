// The Windows wake-up: which system calls it makes, in order, and what it does when they fail
// (on stand-ins with a clock the test sets), and the system's own waitable timer waking on its
// grid (under Wine, whose timers are Linux's).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "system/platform/win32/WaitableTimerFunctions.h"
#include "system/platform/win32/WindowsPeriodicWakeup.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

// Stand-ins for the system's functions: a log of each call with the arguments that matter, and
// the failures the test asks for. Function pointers carry no state, so it lives here.
struct FakeSystem {
    static inline std::vector<std::string> log;
    static inline bool refuseHighResolution = false;
    static inline bool refuseEveryTimer = false;
    static inline bool refuseThrottling = false;
    static inline bool refusePeriod = false;
    static inline nanoseconds now{};
    static inline int timers = 0;

    static void Reset() {
        log.clear();
        refuseHighResolution = refuseEveryTimer = refuseThrottling = refusePeriod = false;
        now = 1s;
        timers = 0;
    }
    static std::string Name(HANDLE timer) {
        return "timer" + std::to_string(reinterpret_cast<std::intptr_t>(timer) - 0x100);
    }

    static HANDLE WINAPI CreateTimer(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags,
                                     DWORD access) {
        log.push_back("CreateTimer flags " + std::to_string(flags) +
                      (name == nullptr ? "" : " named") +
                      (access == TIMER_ALL_ACCESS ? "" : " access " + std::to_string(access)));
        const bool highResolution = (flags & kCreateWaitableTimerHighResolution) != 0;
        if (refuseEveryTimer || (highResolution && refuseHighResolution)) {
            return nullptr;
        }
        // Above 4 GiB would not matter here; small numbers keep the log readable.
        return reinterpret_cast<HANDLE>(std::intptr_t{0x101} + timers++);
    }
    static BOOL WINAPI SetTimer(HANDLE timer, const LARGE_INTEGER* due, LONG period,
                                PTIMERAPCROUTINE routine, LPVOID, BOOL resume) {
        log.push_back("SetTimer " + Name(timer) + " due " + std::to_string(due->QuadPart) +
                      (period == 0 ? "" : " period " + std::to_string(period)) +
                      (routine == nullptr ? "" : " routine") + (resume ? " resume" : ""));
        return TRUE;
    }
    static BOOL WINAPI CancelTimer(HANDLE timer) {
        log.push_back("CancelTimer " + Name(timer));
        return TRUE;
    }
    static BOOL WINAPI CloseHandle(HANDLE handle) {
        log.push_back("CloseHandle " + Name(handle));
        return TRUE;
    }
    static MMRESULT WINAPI BeginPeriod(UINT ms) {
        log.push_back("timeBeginPeriod " + std::to_string(ms));
        return refusePeriod ? TIMERR_NOCANDO : TIMERR_NOERROR;
    }
    static MMRESULT WINAPI EndPeriod(UINT ms) {
        log.push_back("timeEndPeriod " + std::to_string(ms));
        return TIMERR_NOERROR;
    }
    static BOOL WINAPI SetProcessInformation(HANDLE process, PROCESS_INFORMATION_CLASS kind,
                                             LPVOID information, DWORD size) {
        std::string line = "SetProcessInformation";
        if (process != GetCurrentProcess()) {
            line += " of another process";
        }
        if (kind == ProcessPowerThrottling && size == sizeof(PROCESS_POWER_THROTTLING_STATE)) {
            const auto* state = static_cast<const PROCESS_POWER_THROTTLING_STATE*>(information);
            line += " throttling version " + std::to_string(state->Version) + " control " +
                    std::to_string(state->ControlMask) + " state " +
                    std::to_string(state->StateMask);
        } else {
            line += " of another kind";
        }
        log.push_back(line);
        if (refuseThrottling) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        return TRUE;
    }
    static nanoseconds Now() { return now; }

    static WaitableTimerFunctions Functions() {
        WaitableTimerFunctions functions;
        functions.CreateTimer = &CreateTimer;
        functions.SetTimer = &SetTimer;
        functions.CancelTimer = &CancelTimer;
        functions.CloseHandle = &CloseHandle;
        functions.BeginPeriod = &BeginPeriod;
        functions.EndPeriod = &EndPeriod;
        functions.SetProcessInformation = &SetProcessInformation;
        functions.Now = &Now;
        return functions;
    }
};

// The opt-out of timer-resolution throttling, and the system deciding again.
const std::string kOptOut = "SetProcessInformation throttling version 1 control 4 state 0";
const std::string kOptBackIn = "SetProcessInformation throttling version 1 control 0 state 0";

class WindowsPeriodicWakeupCalls : public ::testing::Test {
  protected:
    void SetUp() override { FakeSystem::Reset(); }
    std::vector<std::string> TakeLog() {
        auto log = FakeSystem::log;
        FakeSystem::log.clear();
        return log;
    }
    WaitableTimerFunctions functions = FakeSystem::Functions();
};

using Log = std::vector<std::string>;

TEST_F(WindowsPeriodicWakeupCalls, AHighResolutionTimerNeedsNoFinerSystemPeriod) {
    auto wakeup = CreateWindowsPeriodicWakeup(functions);
    ASSERT_NE(wakeup, nullptr);
    EXPECT_EQ(wakeup->Handle(), 0x101);
    EXPECT_EQ(TakeLog(), (Log{"CreateTimer flags 2", kOptOut}));

    wakeup->Start(29ms);  // relative, in units of 100 ns
    EXPECT_EQ(TakeLog(), (Log{"SetTimer timer1 due -290000"}));
    wakeup->Stop();
    EXPECT_EQ(TakeLog(), (Log{"CancelTimer timer1"}));
    wakeup.reset();
    EXPECT_EQ(TakeLog(), (Log{"CloseHandle timer1", kOptBackIn}));
}

TEST_F(WindowsPeriodicWakeupCalls, WhereHighResolutionIsRefusedThePeriodIsFineWhileAGridRuns) {
    FakeSystem::refuseHighResolution = true;
    auto wakeup = CreateWindowsPeriodicWakeup(functions);
    ASSERT_NE(wakeup, nullptr);
    EXPECT_EQ(TakeLog(), (Log{"CreateTimer flags 2", "CreateTimer flags 0", kOptOut}));

    wakeup->Start(29ms);
    EXPECT_EQ(TakeLog(), (Log{"timeBeginPeriod 1", "SetTimer timer1 due -290000"}));
    wakeup->Start(10ms);
    EXPECT_EQ(TakeLog(), (Log{"SetTimer timer1 due -100000"})) << "the period was raised twice";
    wakeup->Stop();
    EXPECT_EQ(TakeLog(), (Log{"CancelTimer timer1", "timeEndPeriod 1"}));
    wakeup->Stop();
    EXPECT_EQ(TakeLog(), Log{}) << "a stopped wake-up has nothing to undo";

    // Ended while running: everything undone, the timer last but the process's opt-out.
    wakeup->StartAt(2s, 0ns);
    EXPECT_EQ(TakeLog(), (Log{"timeBeginPeriod 1", "SetTimer timer1 due -10000000"}));
    wakeup.reset();
    EXPECT_EQ(TakeLog(),
              (Log{"CancelTimer timer1", "timeEndPeriod 1", "CloseHandle timer1", kOptBackIn}));
}

TEST_F(WindowsPeriodicWakeupCalls, FailuresLeaveNothingToUndo) {
    struct Case {
        const char* what;
        bool everyTimer, throttling, period;
        Log calls;
    };
    const Case cases[] = {
        {"no timer at all: no wake-up, the event loop's timer stands in",
         true,
         false,
         false,
         {"CreateTimer flags 2", "CreateTimer flags 0"}},
        {"no throttling control (before Windows 11): nothing given back",
         false,
         true,
         false,
         {"CreateTimer flags 2", "CreateTimer flags 0", kOptOut, "timeBeginPeriod 1",
          "SetTimer timer1 due -50000", "CancelTimer timer1", "timeEndPeriod 1",
          "CloseHandle timer1"}},
        {"the finer period refused: none ended",
         false,
         false,
         true,
         {"CreateTimer flags 2", "CreateTimer flags 0", kOptOut, "timeBeginPeriod 1",
          "SetTimer timer1 due -50000", "CancelTimer timer1", "CloseHandle timer1", kOptBackIn}},
    };
    for (const Case& c : cases) {
        FakeSystem::Reset();
        FakeSystem::refuseHighResolution = true;
        FakeSystem::refuseEveryTimer = c.everyTimer;
        FakeSystem::refuseThrottling = c.throttling;
        FakeSystem::refusePeriod = c.period;
        if (auto wakeup = CreateWindowsPeriodicWakeup(functions)) {
            wakeup->Start(5ms);
        } else {
            EXPECT_TRUE(c.everyTimer) << c.what;
        }
        EXPECT_EQ(TakeLog(), c.calls) << c.what;
    }
}

TEST_F(WindowsPeriodicWakeupCalls, TheProcessOptsOutOnceAndBackInAfterItsLastWakeUp) {
    auto first = CreateWindowsPeriodicWakeup(functions);
    auto second = CreateWindowsPeriodicWakeup(functions);
    EXPECT_EQ(TakeLog(), (Log{"CreateTimer flags 2", kOptOut, "CreateTimer flags 2"}));
    first.reset();
    EXPECT_EQ(TakeLog(), (Log{"CloseHandle timer1"})) << "opted back in with a wake-up left";
    second.reset();
    EXPECT_EQ(TakeLog(), (Log{"CloseHandle timer2", kOptBackIn}));

    auto third = CreateWindowsPeriodicWakeup(functions);
    EXPECT_EQ(TakeLog(), (Log{"CreateTimer flags 2", kOptOut})) << "a new first opts out again";
}

// The grid is the wake-up's own: each deadline start + k x period, the timer set for the next one
// relative to the clock at that moment, whatever the timer's lateness.
TEST_F(WindowsPeriodicWakeupCalls, TheTimerIsSetForEachDeadlineOfTheGridInTurn) {
    auto wakeup = CreateWindowsPeriodicWakeup(functions);
    ASSERT_NE(wakeup, nullptr);
    TakeLog();
    wakeup->Start(29ms);  // deadlines 1.029 s, 1.058 s, ...
    TakeLog();
    EXPECT_EQ(wakeup->NextDeadline(), 1029ms);

    FakeSystem::now = 1029ms - 50us;  // the signal a hair early on the program's clock
    EXPECT_EQ(wakeup->Acknowledge(), 0u);
    EXPECT_EQ(TakeLog(), (Log{"SetTimer timer1 due -500"})) << "the remainder not waited for";

    FakeSystem::now = 1029ms + 301us;
    EXPECT_EQ(wakeup->Acknowledge(), 1u);
    EXPECT_EQ(wakeup->LastDeadline(), 1029ms);
    EXPECT_EQ(wakeup->NextDeadline(), 1058ms);
    // 28.699 ms to go.
    EXPECT_EQ(TakeLog(), (Log{"SetTimer timer1 due -286990"}));

    // A loop busy for three deadlines: they count, and the next is on the grid again.
    FakeSystem::now = 1058ms + 2 * 29ms + 5ms + 1ns;
    EXPECT_EQ(wakeup->Acknowledge(), 3u);
    EXPECT_EQ(wakeup->LastDeadline(), 1116ms);
    EXPECT_EQ(wakeup->NextDeadline(), 1145ms);
    // 23.999999 ms, rounded up to the timer's unit so that it never wakes early.
    EXPECT_EQ(TakeLog(), (Log{"SetTimer timer1 due -240000"}));

    // A single deadline already past signals at once, and none follows it.
    wakeup->StartAt(1100ms, 0ns);
    EXPECT_EQ(TakeLog(), (Log{"SetTimer timer1 due -1"}));
    EXPECT_EQ(wakeup->Acknowledge(), 1u);
    EXPECT_EQ(wakeup->LastDeadline(), 1100ms);
    EXPECT_EQ(wakeup->NextDeadline(), 0ns);
    EXPECT_EQ(wakeup->Acknowledge(), 0u);
    EXPECT_EQ(TakeLog(), Log{}) << "no deadline set after the single one";

    // Stopped: what passed is dropped.
    wakeup->Start(1ms);
    wakeup->Stop();
    FakeSystem::now += 10ms;
    EXPECT_EQ(wakeup->Acknowledge(), 0u);
    EXPECT_EQ(wakeup->NextDeadline(), 0ns);
}

// The system's own timer, for real.
constexpr DWORD kWait = 5000;  // only bounds how long a failing test waits

TEST(WindowsPeriodicWakeup, WakesOnItsGridAndStops) {
    auto wakeup = CreatePeriodicWakeup();
    ASSERT_NE(wakeup, nullptr);
    const auto timer = reinterpret_cast<HANDLE>(wakeup->Handle());
    EXPECT_EQ(wakeup->Acknowledge(), 0u) << "a wake-up with no grid counted a deadline";

    const nanoseconds start = SteadyNow();
    wakeup->Start(3ms);
    std::vector<nanoseconds> deadlines;
    while (deadlines.size() < 5) {
        ASSERT_EQ(::WaitForSingleObject(timer, kWait), WAIT_OBJECT_0);
        if (wakeup->Acknowledge() > 0) {
            EXPECT_LE(wakeup->LastDeadline(), SteadyNow()) << "woken before its deadline";
            deadlines.push_back(wakeup->LastDeadline());
        }
    }
    EXPECT_GE(deadlines.front(), start + 3ms);
    for (std::size_t i = 1; i < deadlines.size(); ++i) {
        EXPECT_GT(deadlines[i], deadlines[i - 1]);
        EXPECT_EQ((deadlines[i] - deadlines.front()) % 3ms, 0ns) << "deadline " << i;
    }
    EXPECT_EQ(wakeup->NextDeadline(), deadlines.back() + 3ms);

    wakeup->Stop();
    EXPECT_EQ(wakeup->NextDeadline(), 0ns);
    // A signal the last wait did not take may be left: it counts no deadline.
    ::WaitForSingleObject(timer, 0);
    EXPECT_EQ(::WaitForSingleObject(timer, 30), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the timer went on after Stop";
    EXPECT_EQ(wakeup->Acknowledge(), 0u);
}

TEST(WindowsPeriodicWakeup, WakesOnceForASingleDeadline) {
    auto wakeup = CreatePeriodicWakeup();
    ASSERT_NE(wakeup, nullptr);
    const auto timer = reinterpret_cast<HANDLE>(wakeup->Handle());
    const nanoseconds deadline = SteadyNow() + 4ms + 123ns;
    wakeup->StartAt(deadline, 0ns);
    std::uint64_t passed = 0;
    while (passed == 0) {
        ASSERT_EQ(::WaitForSingleObject(timer, kWait), WAIT_OBJECT_0);
        passed = wakeup->Acknowledge();
    }
    EXPECT_EQ(passed, 1u);
    EXPECT_GE(SteadyNow(), deadline);
    EXPECT_EQ(wakeup->LastDeadline(), deadline);
    EXPECT_EQ(wakeup->NextDeadline(), 0ns);
    EXPECT_EQ(::WaitForSingleObject(timer, 30), static_cast<DWORD>(WAIT_TIMEOUT)) << "woke again";
}

}  // namespace
}  // namespace mt
