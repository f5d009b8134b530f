#pragma once

// The system functions the Windows wake-up calls, gathered so that a test can stand in for them:
// the calls made, in order, and their failures. Only the wake-up and its tests include this: it
// brings in <windows.h>.
#include <windows.h>
// After <windows.h>, which it needs.
#include <mmsystem.h>

#include <chrono>

namespace mt {

// Windows 10 1803 and later; older systems refuse it with ERROR_INVALID_PARAMETER. MinGW's
// headers do not name it yet.
inline constexpr DWORD kCreateWaitableTimerHighResolution = 0x00000002;

// The clock the deadlines are on: the one every due time of the program is on (steady_clock, the
// performance counter on Windows).
inline std::chrono::nanoseconds SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

struct WaitableTimerFunctions {
    decltype(&::CreateWaitableTimerExW) CreateTimer = &::CreateWaitableTimerExW;
    decltype(&::SetWaitableTimer) SetTimer = &::SetWaitableTimer;
    decltype(&::CancelWaitableTimer) CancelTimer = &::CancelWaitableTimer;
    decltype(&::CloseHandle) CloseHandle = &::CloseHandle;
    decltype(&::timeBeginPeriod) BeginPeriod = &::timeBeginPeriod;
    decltype(&::timeEndPeriod) EndPeriod = &::timeEndPeriod;
    decltype(&::SetProcessInformation) SetProcessInformation = &::SetProcessInformation;
    std::chrono::nanoseconds (*Now)() = &SteadyNow;
};

}  // namespace mt
