#pragma once

#include <jack/jack.h>
#include <jack/transport.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mt::test {

// A JACK timebase master of the tests' own, for what the masters packaged here cannot be relied
// on to do: it gives the bar, beat and tick of every cycle's frame counted from frame 0 at its
// tempo (4/4, 1920 ticks a beat), whatever relocated the transport, and it can loop as a
// player's loop does: it asks for the loop's start in the cycle before the one that would reach
// the loop's end. jackd2 relocates two cycles after the one that asks, so the transport shows the
// loop's end for one cycle, then stands at the loop's start ("starting") and rolls on from there.
// Takes the master's place from whoever had it. Throws std::runtime_error when it cannot join the
// server or become the master.
class TimebaseMaster {
  public:
    explicit TimebaseMaster(double bpm, const std::string& clientName = "miditronkel-master");
    ~TimebaseMaster();
    TimebaseMaster(const TimebaseMaster&) = delete;
    TimebaseMaster& operator=(const TimebaseMaster&) = delete;

    // From the next cycle on.
    void SetTempo(double bpm);
    void Start();
    void Stop();
    void Locate(std::uint64_t frame);
    // Loops the transport's frames [start, end) from now on; end 0: no loop.
    void Loop(std::uint64_t start, std::uint64_t end);
    // How often the loop has sent the transport back so far.
    std::uint64_t Wraps() const { return wraps_.load(); }

    // A cycle where the transport rolled on from elsewhere than where the cycle before left it
    // (it began rolling, was relocated, or the server skipped cycles): the server's frame at the
    // cycle's start (jack_last_frame_time) and the transport's position there.
    struct Roll {
        std::uint32_t frame;
        std::uint64_t position;
    };
    // Every such cycle so far, in order.
    std::vector<Roll> Rolls() const;

  private:
    static void OnTimebase(jack_transport_state_t state, jack_nframes_t frames,
                           jack_position_t* position, int newPosition, void* self);
    static int OnProcess(jack_nframes_t frames, void* self);

    jack_client_t* client_ = nullptr;
    std::atomic<double> bpm_;
    std::atomic<std::uint64_t> loopStart_{0};
    std::atomic<std::uint64_t> loopEnd_{0};
    std::atomic<std::uint64_t> wraps_{0};
    // Written by the process callback only.
    static constexpr std::size_t kRolls = 256;
    std::array<Roll, kRolls> rolls_{};
    std::atomic<std::size_t> rollCount_{0};
    bool wasRolling_ = false;
    std::uint32_t lastFrame_ = 0;
    std::uint64_t lastPosition_ = 0;
};

}  // namespace mt::test
