#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mt::test {

// A JACK client with one MIDI input port that keeps every message it gets, byte for byte and
// in order. Throws std::runtime_error when it cannot join the server.
class JackMidiReceiver {
  public:
    // playbackLatencyFrames: how long after its input the receiver says a message sounds (its
    // input port's playback latency, as a synthesizer's with an audio output reports it), which
    // the server passes on to the ports that send to it.
    explicit JackMidiReceiver(const std::string& clientName,
                              std::uint32_t playbackLatencyFrames = 0);
    ~JackMidiReceiver();
    JackMidiReceiver(const JackMidiReceiver&) = delete;
    JackMidiReceiver& operator=(const JackMidiReceiver&) = delete;

    // The input port's full name, "client:in".
    std::string PortName() const;
    // Every message received so far, after waiting until there are at least count of them or
    // the timeout has passed. The timeout only bounds a failing test; it asserts nothing.
    std::vector<std::vector<std::uint8_t>> WaitFor(std::size_t count,
                                                   std::chrono::milliseconds timeout);
    // The server's frame each message arrived at, in the order of WaitFor's messages (what
    // arrived so far): to tell, when a test fails, which messages shared a cycle or a frame.
    std::vector<std::uint64_t> Frames();
    // Waits until no port is connected to the input any more (a sender that closed its port has
    // let out all it had queued before the server let the port go), then returns every message
    // received; false in first when ports stayed connected until the timeout, which only bounds a
    // failing test. meanwhile runs between the looks: for a sender that finishes its closes only
    // when it is called.
    // Waits until a port is connected to the input and a cycle has run since; false when none
    // was by the timeout, which only bounds a failing test.
    bool WaitUntilConnected(std::chrono::milliseconds timeout);
    // Whether a port is connected to the input now: for a test that waits in its event loop.
    bool Connected() const;
    std::pair<bool, std::vector<std::vector<std::uint8_t>>> WaitUntilUnconnected(
        std::chrono::milliseconds timeout, const std::function<void()>& meanwhile = {});

    // The frames (see Frames) on JACK's clock in microseconds, from their cycles' start and
    // end times.
    std::vector<std::uint64_t> Usecs() const;
    std::uint32_t SampleRate() const;
    // The server's frame (about) at each overrun it told of so far: a cycle that ran late may
    // have carried its messages late.
    std::vector<std::uint64_t> OverrunFrames() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt::test
