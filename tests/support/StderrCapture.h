#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace mt::test {

// Everything written to file descriptor 2 while it lives; libjack and the ALSA library write
// there directly, past std::cerr.
class StderrCapture {
  public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        std::FILE* file = std::tmpfile();
        fd_ = dup(fileno(file));
        std::fclose(file);
        dup2(fd_, STDERR_FILENO);
    }
    ~StderrCapture() { Restore(); }
    std::string Text() {
        Restore();
        std::string text;
        char buffer[512];
        lseek(fd_, 0, SEEK_SET);
        for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

  private:
    void Restore() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    int fd_ = -1;
};

}  // namespace mt::test
