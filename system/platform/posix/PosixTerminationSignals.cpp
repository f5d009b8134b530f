#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "system/TerminationSignals.h"

namespace mt {
namespace {

constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};

// The write end for the handler; -1 while no instance exists.
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void OnTerminationSignal(int signalNumber) {
    // Only async-signal-safe calls here: one write of one byte, errno left as it was found. A full
    // pipe drops the byte, which loses nothing: earlier bytes already ask for the end.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const ssize_t written = ::write(static_cast<int>(writeEnd), &byte, 1);
    static_cast<void>(written);
    errno = savedErrno;
}

std::runtime_error SystemError(const char* what) {
    return std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

struct TerminationSignals::Platform {
    std::array<int, 2> pipe{-1, -1};
    std::array<struct sigaction, kSignals.size()> previous{};
};

TerminationSignals::TerminationSignals() : platform_(std::make_unique<Platform>()) {
    if (writeEnd != -1) {
        throw std::runtime_error("Termination signals are handled already");
    }
    std::array<int, 2>& pipe = platform_->pipe;
    if (::pipe2(pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw SystemError("Cannot make a pipe for the termination signals");
    }
    writeEnd = pipe[1];

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of the GUI thread resume; the loop sees the pipe afterwards.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], &action, &platform_->previous[i]) != 0) {
            const std::runtime_error error = SystemError("Cannot handle a termination signal");
            for (std::size_t j = 0; j < i; ++j) {
                ::sigaction(kSignals[j], &platform_->previous[j], nullptr);
            }
            writeEnd = -1;
            ::close(pipe[0]);
            ::close(pipe[1]);
            throw error;
        }
    }
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &platform_->previous[i], nullptr);
    }
    writeEnd = -1;
    ::close(platform_->pipe[0]);
    ::close(platform_->pipe[1]);
}

std::intptr_t TerminationSignals::WakeHandle() const {
    return platform_->pipe[0];
}

std::vector<int> TerminationSignals::Take() {
    std::vector<int> arrived;
    unsigned char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(platform_->pipe[0], bytes, sizeof bytes)) > 0) {
        arrived.insert(arrived.end(), bytes, bytes + count);
    }
    return arrived;
}

}  // namespace mt
