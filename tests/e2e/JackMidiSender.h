#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mt::test {

// A JACK client with one MIDI output port that writes messages at frames the test chose, as a
// controller or a drum machine on JACK would: each exactly on its frame, which it records.
// Throws std::runtime_error when it cannot join the server.
class JackMidiSender {
  public:
    struct Timed {
        std::uint32_t offsetFrames;  // from the first frame of the cycle that starts the run
        std::vector<std::uint8_t> bytes;
    };

    explicit JackMidiSender(const std::string& clientName);
    ~JackMidiSender();
    JackMidiSender(const JackMidiSender&) = delete;
    JackMidiSender& operator=(const JackMidiSender&) = delete;

    // The output port's full name, "client:out".
    std::string PortName() const;
    // Starts a run: from the next cycle on, each message goes out at its offset's frame (offsets
    // ascending, up to 3 bytes each). Only while no run is going.
    void Send(std::vector<Timed> messages);
    // Waits until the run has gone out; false when it had not by the timeout (which only bounds
    // a failing test).
    bool WaitSent(std::chrono::milliseconds timeout);
    // The server's frame each message of the last run was written on, in order (modulo 2^32).
    std::vector<std::uint32_t> SentFrames() const;
    // Whether the server told of an overrun (a skipped cycle moves the later messages).
    bool Overran() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt::test
