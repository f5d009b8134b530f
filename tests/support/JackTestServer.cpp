#include "tests/support/JackTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/JackShmReclaim.h"

extern char** environ;

namespace mt::test {
namespace {

using namespace std::chrono_literals;

// jackd is ready after about a second here; a loaded machine gets ten.
constexpr auto kReadyTimeout = 10s;
constexpr auto kStopTimeout = 3s;
// The turn below is shared by every run on the machine: on a busy one a test may wait through many
// turns of others (one waited more than two minutes), so the bound is on one holder keeping it,
// longer than tools/test.sh lets a whole test run.
constexpr auto kTurnTimeout = 300s;
constexpr const char* kLockPath = "/tmp/miditronkel-jack-test.lock";

std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Starts program with its output going to outputPath; -1 when it cannot start. The child is
// told to end with this process, so a test that crashes leaves no server running.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& outputPath) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (input < 0 || output < 0) {
        if (input >= 0) {
            close(input);
        }
        if (output >= 0) {
            close(output);
        }
        return -1;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
            dup2(output, STDERR_FILENO) < 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 ||
            getppid() != parent) {
            _exit(127);
        }
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    close(input);
    close(output);
    return pid;
}

// The process that holds the flock on fd, as Linux lists it in /proc/locks; 0 when none is listed.
pid_t TurnHolder(int fd) {
    struct stat file {};
    if (fstat(fd, &file) != 0) {
        return 0;
    }
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long>(file.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, pid, where;
        // Waiters are listed with "->" before the kind; only the holder has the kind there.
        if (fields >> number >> kind >> mode >> access >> pid >> where && kind == "FLOCK" &&
            where == id) {
            return static_cast<pid_t>(std::atol(pid.c_str()));
        }
    }
    return 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

JackTestServer::JackTestServer(int periodFrames) {
    // Two jackd starting at once on one machine upset each other's clients, even under
    // different names: tests with a server of their own take turns, also across processes.
    // The file is shared by every user's tests: readable and writable for all whatever the
    // umask, or a test running as a throw-away uid could not take its turn. One made by another
    // user earlier without those rights still serves for the turn when opened for reading.
    lockFd_ = open(kLockPath, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lockFd_ >= 0) {
        struct stat lockFile {};
        if (fstat(lockFd_, &lockFile) == 0 && lockFile.st_uid == geteuid()) {
            fchmod(lockFd_, 0666);
        }
    } else {
        lockFd_ = open(kLockPath, O_RDONLY | O_CLOEXEC);
    }
    if (lockFd_ < 0) {
        reason_ = std::string("cannot open ") + kLockPath + ": " + std::strerror(errno);
        return;
    }
    pid_t holder = TurnHolder(lockFd_);
    auto holderSince = std::chrono::steady_clock::now();
    while (flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        const auto now = std::chrono::steady_clock::now();
        if (const pid_t seen = TurnHolder(lockFd_); seen != holder) {
            holder = seen;
            holderSince = now;
        } else if (now - holderSince > kTurnTimeout) {
            close(lockFd_);
            lockFd_ = -1;
            reason_ = "another test's JACK server stayed up for too long (process " +
                      std::to_string(holder) + " kept the turn for " +
                      std::to_string(
                          std::chrono::duration_cast<std::chrono::seconds>(kTurnTimeout).count()) +
                      " s)";
            return;
        }
        std::this_thread::sleep_for(20ms);
    }

    // One name for every test server of this user. JACK's list of servers has eight places, and
    // a server that could not clean up (killed when it would not stop, or with a crashed test)
    // keeps its place until a server of the same name starts: with a new name per test, a few
    // such ends fill the list and every later JACK test fails. Only one test server runs at a
    // time (the turn above), so one name is enough; places left by others are reclaimed before
    // each start (ReclaimDeadJackServers).
    name_ = "miditronkel-test-" + std::to_string(getuid());

    const std::string jackd = FindOnPath("jackd");
    const std::string jackLsp = FindOnPath("jack_lsp");
    if (jackd.empty() || jackLsp.empty()) {
        reason_ = "jackd or jack_lsp is not installed (Debian package jackd2)";
        return;
    }

    periodFrames_ = periodFrames;
    Launch();
}

bool JackTestServer::Restart() {
    if (Running()) {
        return true;
    }
    if (lockFd_ < 0 || FindOnPath("jackd").empty()) {
        return false;  // it never could start
    }
    reason_.clear();
    Launch();
    return Running();
}

void JackTestServer::Launch() {
    const std::string jackd = FindOnPath("jackd");
    const std::string jackLsp = FindOnPath("jack_lsp");
    // Before any client of this process opens: they all go to this server, and none starts one.
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    setenv("JACK_NO_START_SERVER", "1", 1);

    if (logPath_.empty()) {
        char logTemplate[] = "/tmp/miditronkel-jackd-XXXXXX";
        const int logFd = mkstemp(logTemplate);
        if (logFd < 0) {
            reason_ = "cannot create a log file for jackd";
            return;
        }
        close(logFd);
        logPath_ = logTemplate;
    }

    // Places and files of servers killed before (by a test that crashed, or anyone's) would
    // make jackd refuse to start once they fill its registry; what was freed goes to the log.
    {
        std::ofstream log(logPath_, std::ios::app);
        log << ReclaimDeadJackServers();
    }

    // -r: no realtime scheduling (needs no privileges); -p 64: few ports, little shared memory.
    const std::vector<std::string> args = {"-r",
                                           "-p",
                                           "64",
                                           "-n",
                                           name_,
                                           "-d",
                                           "dummy",
                                           "-r",
                                           "48000",
                                           "-p",
                                           std::to_string(periodFrames_)};
    pid_t pid = Spawn(jackd, args, logPath_);
    if (pid < 0) {
        reason_ = "cannot start jackd";
        return;
    }

    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The server of a test that ended without stopping it (crashed, or killed) ends on
            // its own once that test is gone, but may still be ending when the next one starts.
            if (ReadFile(logPath_).find("server already active") != std::string::npos) {
                std::this_thread::sleep_for(100ms);
                pid = Spawn(jackd, args, logPath_);
                if (pid > 0) {
                    continue;
                }
            }
            reason_ = "jackd exited at once: " + ReadFile(logPath_);
            return;
        }
        const pid_t probe = Spawn(jackLsp, {}, "/dev/null");
        if (probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            pid_ = pid;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    reason_ = "jackd did not become ready: " + ReadFile(logPath_);
}

JackTestServer::~JackTestServer() {
    Stop();
    if (!logPath_.empty()) {
        unlink(logPath_.c_str());
    }
    if (lockFd_ >= 0) {
        close(lockFd_);  // releases the turn
    }
}

std::string JackTestServer::Log() const {
    return logPath_.empty() ? "" : ReadFile(logPath_);
}

void JackTestServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    reason_ = "stopped";
    unsetenv("JACK_DEFAULT_SERVER");
}

void JackTestServer::Kill() {
    if (pid_ <= 0) {
        return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    reason_ = "killed";
}

}  // namespace mt::test
