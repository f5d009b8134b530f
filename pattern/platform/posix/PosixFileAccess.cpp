#include "pattern/platform/posix/PosixFileAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <system_error>

namespace mt {
namespace {

[[noreturn]] void ThrowErrno(int error) {
    throw std::runtime_error(std::system_category().message(error));
}

// Owns a file descriptor so that every early exit closes it.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports whether the close itself failed (a late write error shows there).
    int Close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
}

// A new file gets the permissions any new file of the user gets; a replaced one keeps its own.
mode_t ModeFor(const std::filesystem::path& file) {
    struct stat existing {};
    if (::stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        return existing.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::vector<std::uint8_t> PosixFileAccess::ReadAtMost(const std::filesystem::path& file,
                                                      std::size_t maxBytes) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        ThrowErrno(errno);
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    while (bytes.size() < maxBytes) {
        const std::size_t wanted = std::min(sizeof buffer, maxBytes - bytes.size());
        const ssize_t got = ::read(fd.get(), buffer, wanted);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno(errno);
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

void PosixFileAccess::ReplaceWith(const std::filesystem::path& file,
                                  std::span<const std::uint8_t> bytes) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    std::string temporary = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    const mode_t mode = ModeFor(file);
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0) {
        ThrowErrno(errno);
    }
    try {
        if (::fchmod(fd.get(), mode) != 0) {
            ThrowErrno(errno);
        }
        WriteAll(fd.get(), bytes);
        if (::fsync(fd.get()) != 0 || fd.Close() != 0) {
            ThrowErrno(errno);
        }
        if (::rename(temporary.c_str(), file.c_str()) != 0) {
            ThrowErrno(errno);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename lasts a power cut only once the folder is flushed; the file is whole either
    // way, so a failure here changes nothing for the caller.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) {
        ::fsync(dir.get());
    }
}

std::unique_ptr<FileAccess> CreatePlatformFileAccess() {
    return std::make_unique<PosixFileAccess>();
}

}  // namespace mt
