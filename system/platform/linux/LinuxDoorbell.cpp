#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "system/Doorbell.h"

namespace mt {
namespace {

class LinuxDoorbell : public Doorbell {
  public:
    explicit LinuxDoorbell(int fd) : fd_(fd) {}
    ~LinuxDoorbell() override { close(fd_); }
    LinuxDoorbell(const LinuxDoorbell&) = delete;
    LinuxDoorbell& operator=(const LinuxDoorbell&) = delete;

    std::intptr_t Handle() const override { return fd_; }
    void Wake() noexcept override {
        const std::uint64_t one = 1;
        // Non-blocking: a counter at its limit is readable already.
        [[maybe_unused]] const ssize_t written = write(fd_, &one, sizeof one);
    }
    void Acknowledge() override {
        std::uint64_t rings = 0;
        [[maybe_unused]] const ssize_t got = read(fd_, &rings, sizeof rings);
    }

  private:
    int fd_;
};

}  // namespace

std::unique_ptr<Doorbell> CreateDoorbell() {
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_unique<LinuxDoorbell>(fd);
}

}  // namespace mt
