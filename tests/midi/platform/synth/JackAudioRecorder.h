#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace mt::test {

// A JACK client that records one audio input into memory, for tests that listen to what a
// program plays. It also notes when sound first arrives after ExpectSound(), on the same clock
// as MonotonicNs(), to measure the time from sending a note to hearing it.
class JackAudioRecorder {
  public:
    // Room for seconds of sound at the server's rate; connects to the running server only.
    explicit JackAudioRecorder(double seconds);
    ~JackAudioRecorder();
    JackAudioRecorder(const JackAudioRecorder&) = delete;
    JackAudioRecorder& operator=(const JackAudioRecorder&) = delete;

    bool Ok() const { return client_ != nullptr; }
    const std::string& Failure() const { return failure_; }
    std::uint32_t SampleRate() const { return rate_; }
    // Period length of the server in frames.
    std::uint32_t Period() const;

    // Connects an output port ("client:port") to the recorder's input.
    bool Connect(const std::string& source);
    // Whether the server has a port of this full name now.
    bool HasPort(const std::string& name) const;
    // The clients with a port now whose names begin with prefix, each once, in the server's
    // order.
    std::vector<std::string> ClientsNamedLike(const std::string& prefix) const;
    void Start() { recording_.store(true); }
    void Stop() { recording_.store(false); }
    // Frames recorded so far; the index the next recorded frame gets.
    std::size_t Frames() const { return written_.load(); }
    std::vector<float> Samples() const;

    // From now on, the first period that holds a sample above threshold sets HeardAt().
    void ExpectSound(float threshold);
    // CLOCK_MONOTONIC time in ns at the start of the process cycle that first carried sound.
    std::optional<std::int64_t> HeardAt() const;

    static std::int64_t MonotonicNs();

  private:
    static int Process(std::uint32_t frames, void* self);

    jack_client_t* client_ = nullptr;
    jack_port_t* input_ = nullptr;
    std::string failure_;
    std::uint32_t rate_ = 0;
    std::vector<float> buffer_;
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> recording_{false};
    std::atomic<bool> listening_{false};
    std::atomic<float> threshold_{0.0f};
    std::atomic<std::int64_t> heardAt_{-1};
    std::int64_t firstFrame_ = -1;  // the server's frame of the first recorded one; process thread
};

}  // namespace mt::test
