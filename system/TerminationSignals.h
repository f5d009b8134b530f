#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace mt {

// The requests from outside that the program end (on POSIX: SIGINT from Ctrl+C in a terminal,
// SIGTERM, and SIGHUP when the terminal or the session goes away), caught so that the program can
// end in order instead of dying with notes still sounding.
//
// A handler may safely do almost nothing, so it only records the request where WakeHandle()
// becomes ready; the program's event loop watches that handle (app/TerminationNotifier) and
// collects the requests with Take(). One instance per process; its destructor puts the previous
// handling back. Each platform implements this class in a file of its own: POSIX in
// system/platform/posix (a self-pipe).
class TerminationSignals {
  public:
    // Throws std::runtime_error when the requests cannot be caught, or when another instance
    // exists.
    TerminationSignals();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // The native handle that becomes readable when a request arrives (POSIX: the read end of a
    // pipe).
    std::intptr_t WakeHandle() const;
    // The requests that arrived since the last call, oldest first, by signal number. Never
    // blocks.
    std::vector<int> Take();

  private:
    struct Platform;
    std::unique_ptr<Platform> platform_;
};

}  // namespace mt
