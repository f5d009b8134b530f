#pragma once

#include <sys/types.h>
#include <string>

namespace mt::test {

// A JACK server of the test's own on the dummy driver (no sound card needed), under a name no
// other test uses. It sets JACK_DEFAULT_SERVER for this process, so every JACK client opened
// afterwards (RtMidi's included) reaches it, and clients never start a server by themselves.
// Stopped by its process id when destroyed, whatever the test's outcome. One such server runs
// at a time on the machine: a second one waits until the first is destroyed.
//
//     JackTestServer server;
//     if (!server.Running()) {
//         CANNOT_RUN() << server.Reason();  // tests/support/RequireAll.h
//     }
class JackTestServer {
  public:
    // periodFrames: the dummy driver's period at 48 kHz.
    explicit JackTestServer(int periodFrames = 256);
    ~JackTestServer();
    JackTestServer(const JackTestServer&) = delete;
    JackTestServer& operator=(const JackTestServer&) = delete;

    bool Running() const { return pid_ > 0; }
    // Why the server is not running: jackd missing, exited at once, or never ready.
    const std::string& Reason() const { return reason_; }
    const std::string& Name() const { return name_; }
    // The process id of jackd while it runs, for a test that holds the server still.
    pid_t Pid() const { return pid_; }
    // What jackd printed so far, for diagnosing a failed test.
    std::string Log() const;
    // Whether jackd logged an overrun so far: a cycle that started late, or a client that had not
    // finished its cycle in time. Its receivers may then have missed or repeated messages.
    bool Overran() const { return Log().find("XRun") != std::string::npos; }
    // Stops the server now (also done by the destructor).
    void Stop();
    // Kills the server at once (SIGKILL), as a crash ends it: its clients are not told.
    void Kill();
    // Starts a stopped server again under the same name, as a user restarts theirs; false, with
    // Reason(), when it does not come up.
    bool Restart();

  private:
    // Starts jackd under name_ and waits until it answers.
    void Launch();

    int periodFrames_ = 256;
    std::string name_;
    std::string reason_;
    std::string logPath_;
    pid_t pid_ = -1;
    int lockFd_ = -1;
};

}  // namespace mt::test
