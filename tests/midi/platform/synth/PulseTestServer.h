#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace mt::test {

// A PulseAudio server of the test's own with one null sink (no sound card needed), reached
// through a socket in a folder of its own; it sets PULSE_SERVER for this process, so every
// PulseAudio client opened afterwards plays into it. It runs as a user daemon with its own
// runtime folder, which also works as root (the daemon only warns). Stopped by its process id
// when destroyed.
class PulseTestServer {
  public:
    PulseTestServer();
    ~PulseTestServer();
    PulseTestServer(const PulseTestServer&) = delete;
    PulseTestServer& operator=(const PulseTestServer&) = delete;

    bool Running() const { return pid_ > 0; }
    // Why the server is not running: pulseaudio or pactl missing, exited at once, never ready.
    const std::string& Reason() const { return reason_; }
    std::string Log() const;

    // Records the null sink's monitor (what the sink plays), mono float samples at 48 kHz,
    // with parec until StopRecording; false when parec does not start.
    bool StartRecording();
    // Frames recorded so far.
    std::size_t RecordedFrames() const;
    // The samples recorded so far.
    std::vector<float> Recorded() const;
    // Ends the recording and returns its samples.
    std::vector<float> StopRecording();

  private:
    std::string folder_;
    std::string socket_;
    std::string reason_;
    pid_t pid_ = -1;
    pid_t recorder_ = -1;
};

}  // namespace mt::test
