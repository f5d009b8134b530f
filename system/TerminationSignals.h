#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace mt {

// The requests from outside that the program end (on POSIX: SIGINT from Ctrl+C in a terminal,
// SIGTERM, and SIGHUP when the terminal or the session goes away; on Windows the console's control
// events: Ctrl+C, Ctrl+Break, the console closed, the user logging off, the system shutting
// down), caught so that the program can end in order instead of dying with notes still sounding.
//
// A handler may safely do almost nothing, so it only records the request where WakeHandle()
// becomes ready; the program's event loop watches that handle (app/TerminationNotifier) and
// collects the requests with Take(). One instance per process; its destructor puts the previous
// handling back. Each platform implements this class in a file of its own: POSIX in
// system/platform/posix (a self-pipe), Windows in system/platform/win32 (an event). On Windows the
// console ends the process as soon as the handler of the last three events returns, so that
// handler waits until this instance goes: destroy it after the orderly shutdown.
class TerminationSignals {
  public:
    // Throws std::runtime_error when the requests cannot be caught, or when another instance
    // exists.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The native handle that becomes readable when a request arrives (POSIX: the read end of a
    // pipe; Windows: an auto-reset event that becomes signalled).
    std::intptr_t WakeHandle() const;
    // The requests that arrived since the last call, oldest first, by signal number (Windows: by
    // control event, CTRL_C_EVENT …). Never blocks.
    std::vector<int> Take();

  private:
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

}  // namespace mt
