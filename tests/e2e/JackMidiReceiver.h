#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mt::test {

// A JACK client with one MIDI input port that keeps every message it gets, byte for byte and
// in order. Throws std::runtime_error when it cannot join the server.
class JackMidiReceiver {
  public:
    explicit JackMidiReceiver(const std::string& clientName);
    ~JackMidiReceiver();
    JackMidiReceiver(const JackMidiReceiver&) = delete;
    JackMidiReceiver& operator=(const JackMidiReceiver&) = delete;

    // The input port's full name, "client:in".
    std::string PortName() const;
    // Every message received so far, after waiting until there are at least count of them or
    // the timeout has passed. The timeout only bounds a failing test; it asserts nothing.
    std::vector<std::vector<std::uint8_t>> WaitFor(std::size_t count,
                                                   std::chrono::milliseconds timeout);

    // The frame each message WaitFor has returned so far arrived on, in the same order: the
    // cycle's first frame plus the message's offset in it.
    std::vector<std::uint32_t> Frames() const;
    // The same frames on JACK's clock in microseconds, from their cycles' start and end times.
    std::vector<std::uint64_t> Usecs() const;
    std::uint32_t SampleRate() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt::test
