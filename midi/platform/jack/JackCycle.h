#pragma once

#include <cstdint>

namespace mt {

// One process cycle: its frames and when they begin and end on the server's clock, as
// jack_get_cycle_times tells them, and the server's count of frames at its first frame (modulo
// 2^32, as JACK counts).
struct CycleTimes {
    std::uint64_t startUsecs = 0;
    std::uint64_t nextUsecs = 0;
    std::uint32_t frames = 0;
    std::uint32_t startFrame = 0;
    // Where the cycle's first frame falls on the monotonic clock (the DueTime clock, in ns), and
    // the length of a frame there, as the client's HostTimeLine fits them from the cycles so far;
    // hostStartNs 0: not known yet.
    std::int64_t hostStartNs = 0;
    double hostNsPerFrame = 0;
};

// A part of the program's JACK client that works in the server's cycle while it is attached to
// the client (JackClient::Attach): a port writing its messages, the input reading its events, the
// transport's reader. The client knows its parts only through this.
class JackCycleUser {
  public:
    // The server's real-time thread, once a cycle: no lock, no allocation.
    virtual void Process(std::uint32_t frames, const CycleTimes& cycle) = 0;
    // When the process ends, for a part the client keeps for it (JackClient::Adopt): waits until
    // what it still has to send has gone out, or never will.
    virtual void WaitUntilSent() {}

  protected:
    ~JackCycleUser() = default;
};

}  // namespace mt
