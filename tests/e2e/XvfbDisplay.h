#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace mt::test {

// An X server of the test's own (Xvfb, no window manager) on a display number it picks itself,
// so that tests running side by side never share one. Killed when destroyed, or earlier with
// Kill(), which is how a test takes the display away from a program.
class XvfbDisplay {
  public:
    XvfbDisplay() {
        int ready[2];
        if (::pipe(ready) != 0) {
            reason_ = "no pipe";
            return;
        }
        const std::string fd = std::to_string(ready[1]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
                     "1280x800x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(ready[1]);
        // Xvfb writes the display number once it takes connections; a busy machine needs a while.
        pollfd wait{ready[0], POLLIN, 0};
        char number[16] = {};
        if (pid_ > 0 && ::poll(&wait, 1, 30000) == 1 &&
            ::read(ready[0], number, sizeof number - 1) > 0) {
            std::string digits(number);
            digits.erase(digits.find_last_not_of("\n ") + 1);
            name_ = ":" + digits;
        } else {
            reason_ = "Xvfb did not start (package xvfb)";
            Kill();
        }
        // Kept open while the server runs: Xvfb may still write to it, and a closed pipe ends it.
        ready_ = ready[0];
    }
    ~XvfbDisplay() {
        Kill();
        if (ready_ >= 0) {
            ::close(ready_);
        }
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    bool Running() const { return pid_ > 0 && !name_.empty(); }
    const std::string& Reason() const { return reason_; }
    // ":N", for DISPLAY.
    const std::string& Name() const { return name_; }

    // Ends the server as a session's end does; it closes every connection and removes its lock,
    // so that the display number is free again.
    void Kill() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        for (int waited = 0; waited < 500; ++waited) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int ready_ = -1;
    std::string name_;
    std::string reason_;
};

}  // namespace mt::test
