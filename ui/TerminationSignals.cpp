#include "TerminationSignals.h"

#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace mt {
namespace {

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

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (writeEnd != -1) {
        throw std::runtime_error("Termination signals are handled already");
    }
    if (::pipe2(pipe_.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
        throw SystemError("Cannot make a pipe for the termination signals");
    }
    writeEnd = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Drain);

    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls of the GUI thread resume; the loop sees the pipe afterwards.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (::sigaction(kSignals[i], &action, &previous_[i]) != 0) {
            const std::runtime_error error = SystemError("Cannot handle a termination signal");
            for (std::size_t j = 0; j < i; ++j) {
                ::sigaction(kSignals[j], &previous_[j], nullptr);
            }
            writeEnd = -1;
            ::close(pipe_[0]);
            ::close(pipe_[1]);
            throw error;
        }
    }
}

TerminationSignals::~TerminationSignals() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], &previous_[i], nullptr);
    }
    writeEnd = -1;
    delete notifier_;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TerminationSignals::Drain() {
    unsigned char bytes[16];
    ssize_t count = 0;
    while ((count = ::read(pipe_[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            arrived_ = true;
            emit Received(bytes[i]);
        }
    }
}

}  // namespace mt
