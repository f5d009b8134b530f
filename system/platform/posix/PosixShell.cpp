#include "system/platform/posix/PosixShell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <utility>
#include <vector>

namespace mt {

namespace {

constexpr const char* kOpenerName = "xdg-open";

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Closes a descriptor when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Close(); }
    int Get() const { return fd_; }
    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

  private:
    int fd_;
};

// Only async-signal-safe calls from here on: the parent may run other threads (Qt's), whose locks
// a forked child must never touch.
[[noreturn]] void ReportErrnoAndExit(int reportFd) {
    const int error = errno;
    [[maybe_unused]] const ssize_t written = ::write(reportFd, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void RunGrandchild(const char* program, char* const argv[], int reportFd) {
    // Give the program the signal state a freshly started program expects, not ours.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program, argv);
    ReportErrnoAndExit(reportFd);
}

[[noreturn]] void RunIntermediateChild(const char* program, char* const argv[], int reportFd) {
    // A session of its own keeps the browser alive when the terminal that started us closes.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
        ReportErrnoAndExit(reportFd);
    }
    if (grandchild == 0) {
        RunGrandchild(program, argv, reportFd);
    }
    ::_exit(0);
}

}  // namespace

PosixShell::PosixShell(std::string searchPath) : searchPath_(std::move(searchPath)) {}

std::optional<std::string> PosixShell::RegisteredHttpCommand() {
    std::string::size_type start = 0;
    while (start <= searchPath_.size()) {
        auto end = searchPath_.find(':', start);
        if (end == std::string::npos) {
            end = searchPath_.size();
        }
        const std::string directory = searchPath_.substr(start, end - start);
        // Only an absolute directory names the same place wherever the program was started: an
        // empty entry or ".", or any relative one, would pick a program from the current folder
        // and hand it every address the user opens. A '"' could not stand in the quoted command.
        if (!directory.empty() && directory.front() == '/' &&
            directory.find('"') == std::string::npos) {
            const std::string candidate =
                directory + (directory.back() == '/' ? "" : "/") + kOpenerName;
            if (IsExecutableFile(candidate)) {
                return "\"" + candidate + "\" \"%1\"";
            }
        }
        start = end + 1;
    }
    return std::nullopt;
}

bool PosixShell::ExecuteProgram(const std::string& program, const std::string& parameters) {
    // Everything the children need is built before forking: they must not allocate.
    std::string programCopy = program;
    std::string parametersCopy = parameters;
    std::vector<char*> argv{programCopy.data(), parametersCopy.data(), nullptr};

    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        return false;
    }
    Fd readEnd(reportPipe[0]);
    Fd writeEnd(reportPipe[1]);

    const pid_t child = ::fork();
    if (child < 0) {
        return false;
    }
    if (child == 0) {
        readEnd.Close();
        RunIntermediateChild(programCopy.c_str(), argv.data(), writeEnd.Get());
    }
    writeEnd.Close();

    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }

    // The pipe closes on a successful exec; an errno arrives when exec or the second fork failed.
    int childError = 0;
    ssize_t got = 0;
    do {
        got = ::read(readEnd.Get(), &childError, sizeof childError);
    } while (got < 0 && errno == EINTR);
    return got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::unique_ptr<Shell> CreatePlatformShell() {
    const char* path = std::getenv("PATH");
    return std::make_unique<PosixShell>(path ? path : "");
}

}  // namespace mt
