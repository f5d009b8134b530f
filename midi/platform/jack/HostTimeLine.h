#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace mt {

// Where the server's frames fall on the monotonic clock (the DueTime clock), fitted as a straight
// line through the latest cycles: at each cycle's start its first frame and the clock read then.
// One reading is only as exact as the wake-up of the server's thread; the fit over many is
// exact to well under a frame, and follows the clock where the server's count of frames falls
// behind it (a cycle the server began too late, an overrun, is not made up: its frames are
// missing from the count while the clock went on). Ableton Link maps its host time to an audio
// clock this way (its HostTimeFilter); a peer that does the same lays its notes where the others
// lay their sounds.
//
// For the server's thread: no lock, no allocation, no system call.
class HostTimeLine {
  public:
    // How many cycles the line goes through: at 256 frames and 48 kHz the last 2.7 s.
    static constexpr std::size_t kPoints = 512;

    // The cycle that begins at `frame` (the server's count, modulo 2^32) began at hostNs.
    void Add(std::uint32_t frame, std::int64_t hostNs);
    // The time of a frame of the latest cycle's neighbourhood on the line, and a frame's length
    // (ns); false before the first cycle.
    bool HostAt(std::uint32_t frame, std::int64_t& hostNs, double& nsPerFrame) const;

  private:
    // Frames counted past 2^32, from the first one seen.
    std::int64_t Extend(std::uint32_t frame) const;

    std::array<std::int64_t, kPoints> frames_{};
    std::array<std::int64_t, kPoints> hosts_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
    std::uint32_t lastFrame_ = 0;
    std::int64_t lastExtended_ = 0;
    // The fit: host = hostAtLast_ + slope_ x (frames since lastExtended_).
    double slope_ = 0;
    double hostAtLast_ = 0;
};

}  // namespace mt
