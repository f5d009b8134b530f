// The console's control events reach the program as requests to end, through the event its loop
// waits on, instead of ending the process; one instance at a time, and a new one after it.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdexcept>
#include <vector>

#include "system/TerminationSignals.h"

namespace mt {
namespace {

constexpr DWORD kWait = 5000;  // only bounds how long a failing test waits

HANDLE Wake(const TerminationSignals& signals) {
    return reinterpret_cast<HANDLE>(signals.WakeHandle());
}

// The events as the console sends them, to every process on it. A test started without a
// console (Wine gives none when standard input is no terminal) gets one of its own, so the events
// reach this process alone; its output stays where it was redirected.
void Send(DWORD event) {
    static const bool console = [] {
        DWORD mode = 0;
        if (::GetConsoleWindow() != nullptr ||
            ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode)) {
            return true;
        }
        ::FreeConsole();
        return ::AllocConsole() != FALSE;
    }();
    ASSERT_TRUE(console) << "no console of its own";
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(event, 0)) << ::GetLastError();
}

// Waits for the wake event and collects the requests until `count` have come: the console calls
// the handler on a thread of its own for each event, so two may wake the loop once or twice.
std::vector<int> TakeArrived(TerminationSignals& signals, std::size_t count) {
    std::vector<int> arrived;
    while (arrived.size() < count && ::WaitForSingleObject(Wake(signals), kWait) == WAIT_OBJECT_0) {
        for (int event : signals.Take()) {
            arrived.push_back(event);
        }
    }
    return arrived;
}

// Wine's console sends only Ctrl+C (its server answers other events with "not implemented"); the
// handler takes every event alike, apart from holding back the end the last three would bring.
TEST(WindowsTerminationSignals, CtrlCArrivesAsARequestEachTimeAndTheProcessGoesOn) {
    TerminationSignals signals;
    EXPECT_EQ(::WaitForSingleObject(Wake(signals), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(signals.Take().empty());

    Send(CTRL_C_EVENT);
    EXPECT_EQ(TakeArrived(signals, 1), std::vector<int>{CTRL_C_EVENT});
    EXPECT_TRUE(signals.Take().empty()) << "each request is taken once";
    Send(CTRL_C_EVENT);
    EXPECT_EQ(TakeArrived(signals, 1), std::vector<int>{CTRL_C_EVENT});
}

TEST(WindowsTerminationSignals, OneInstanceAtATimeAndANewOneAfterIt) {
    {
        TerminationSignals first;
        EXPECT_THROW(TerminationSignals second, std::runtime_error);
        Send(CTRL_C_EVENT);
        EXPECT_EQ(TakeArrived(first, 1), std::vector<int>{CTRL_C_EVENT});
        Send(CTRL_C_EVENT);  // recorded, never taken
        EXPECT_EQ(::WaitForSingleObject(Wake(first), kWait), static_cast<DWORD>(WAIT_OBJECT_0));
    }
    TerminationSignals again;
    EXPECT_EQ(::WaitForSingleObject(Wake(again), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(again.Take().empty()) << "nothing left over from the instance before";
    Send(CTRL_C_EVENT);
    EXPECT_EQ(TakeArrived(again, 1), std::vector<int>{CTRL_C_EVENT});
}

}  // namespace
}  // namespace mt
