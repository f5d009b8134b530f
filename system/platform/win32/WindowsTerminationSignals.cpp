#include <windows.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "system/TerminationSignals.h"

namespace mt {
namespace {

// The console calls its handlers on a thread of their own, not in a signal context, so a mutex
// and an event can carry the request to the GUI thread. What the handler touches lives as long
// as the process: a handler call that began just before an instance went may still be running.
struct Shared {
    std::mutex mutex;
    bool active = false;  // an instance exists
    std::vector<int> arrived;
    // Auto-reset: set when a request arrives; the program's event loop waits on it.
    HANDLE wake = nullptr;
    // Manual-reset: set when the instance goes, after the program's orderly shutdown.
    HANDLE ended = nullptr;
};

Shared& State() {
    static Shared shared;
    return shared;
}

std::runtime_error SystemError(const char* what) {
    return std::runtime_error(std::string(what) + ": Windows error " +
                              std::to_string(::GetLastError()));
}

BOOL WINAPI OnConsoleControl(DWORD event) {
    Shared& shared = State();
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        if (!shared.active) {
            return FALSE;  // the next handler, in the end the system's: the process ends
        }
        shared.arrived.push_back(static_cast<int>(event));
        ::SetEvent(shared.wake);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        // When this handler returns the system ends the process at once (and after a few seconds
        // even if it does not return): hold it back until the program has silenced its notes and
        // saved its settings, which it has done when the instance goes.
        ::WaitForSingleObject(shared.ended, INFINITE);
    }
    return TRUE;
}

}  // namespace

// The requests are the console's control events (Ctrl+C, Ctrl+Break, the console window closed,
// the user logging off, the system shutting down). A program without a console receives none of
// them; the window system asks it to end with messages to its windows instead.
struct TerminationSignals::Platform {};

TerminationSignals::TerminationSignals() : platform_(std::make_unique<Platform>()) {
    Shared& shared = State();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.active) {
        throw std::runtime_error("Termination signals are handled already");
    }
    if (shared.wake == nullptr) {
        shared.wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (shared.wake == nullptr) {
            throw SystemError("Cannot make an event for the termination signals");
        }
    }
    if (shared.ended == nullptr) {
        shared.ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (shared.ended == nullptr) {
            throw SystemError("Cannot make an event for the termination signals");
        }
    }
    if (!::SetConsoleCtrlHandler(&OnConsoleControl, TRUE)) {
        throw SystemError("Cannot handle the console's control events");
    }
    ::ResetEvent(shared.wake);
    ::ResetEvent(shared.ended);
    shared.arrived.clear();
    shared.active = true;
}

TerminationSignals::~TerminationSignals() {
    Shared& shared = State();
    ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    {
        const std::lock_guard<std::mutex> lock(shared.mutex);
        shared.active = false;
        shared.arrived.clear();
    }
    ::SetEvent(shared.ended);
}

std::intptr_t TerminationSignals::WakeHandle() const {
    return reinterpret_cast<std::intptr_t>(State().wake);
}

std::vector<int> TerminationSignals::Take() {
    Shared& shared = State();
    const std::lock_guard<std::mutex> lock(shared.mutex);
    std::vector<int> arrived;
    arrived.swap(shared.arrived);
    return arrived;
}

}  // namespace mt
