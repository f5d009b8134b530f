/*
 * Runs a private PulseAudio daemon and a parec process as children and hands the recorded sound
 * back as floats. The constructor spawns the daemon, points PULSE_SERVER at its socket and probes
 * with pactl until it answers; only then is pid_ set. Recording goes through a file: parec writes
 * raw samples into the server's folder, and the reading methods take them from there, even while
 * parec still runs. The folder also holds the socket and the log, so it is removed after both
 * processes have ended.
 */
#include "tests/midi/platform/synth/PulseTestServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace mt::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kReadyTimeout = 15s;
constexpr auto kStopTimeout = 3s;
// Names the sink when it is created and, with ".monitor" added, the source that parec records, so
// both uses must agree.
constexpr const char* kSinkName = "miditronkel";

// Returns the first executable match, or an empty string. An empty entry means the current
// directory: with "/a::/b" it tries /a, then ".", then /b.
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

// Starts program with the given environment on top of this process's and its output going to
// outputPath; -1 when it cannot start. The child ends with this process.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& environment, const std::string& outputPath,
            bool keepStderr = false) {
    // The argument and environment arrays are built before the fork, because allocating memory in
    // the child would not be async-signal-safe. They point into program, args and variables, which
    // must stay unchanged until execve.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        variables.emplace_back(*variable);  // the first of a name wins
    }
    // Pointers are taken only once variables is complete, as growing it could move the strings.
    std::vector<char*> envp;
    for (std::string& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // O_CLOEXEC closes the original descriptors at exec, while the copies made by dup2 do not
    // inherit the flag and stay open.
    const int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (input < 0 || output < 0) {
        if (input >= 0) {
            close(input);
        }
        if (output >= 0) {
            close(output);
        }
        return -1;
    }
    // Read before the fork, so the child can tell whether its parent died before prctl took
    // effect; in that case no death signal would come.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
            (!keepStderr && dup2(output, STDERR_FILENO) < 0) ||
            prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
            _exit(127);
        }
        // Returns only on failure. The caller then holds a valid pid whose process exits with 127,
        // not the -1 of a failed start.
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(input);
    close(output);
    return pid;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Asks with SIGTERM, polls for up to kStopTimeout, then kills. Either way the child is reaped
// here, so the caller must not use the pid again.
void StopProcess(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace

PulseTestServer::PulseTestServer() {
    const std::string pulseaudio = FindOnPath("pulseaudio");
    const std::string pactl = FindOnPath("pactl");
    if (pulseaudio.empty() || pactl.empty() || FindOnPath("parec").empty()) {
        reason_ =
            "pulseaudio, pactl or parec is not installed (Debian: pulseaudio, pulseaudio-utils)";
        return;
    }
    // A writable array, since mkdtemp replaces the X's in place.
    char folderTemplate[] = "/tmp/miditronkel-pulse-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        reason_ = "cannot create a folder for the server";
        return;
    }
    folder_ = folderTemplate;
    socket_ = folder_ + "/native";
    // The daemon keeps its runtime files, cookie and state in the folder, never in the user's.
    const std::vector<std::string> environment = {
        "HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_, "PULSE_RUNTIME_PATH=" + folder_ + "/run",
        "XDG_CONFIG_HOME=" + folder_, "XDG_STATE_HOME=" + folder_};
    // -n: none of the system's default modules (no sound card, no session bus), only the sink
    // and a socket that any client may use.
    const pid_t pid = Spawn(
        pulseaudio,
        {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr",
         "-L", std::string("module-null-sink sink_name=") + kSinkName + " rate=48000 channels=2",
         "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
        environment, folder_ + "/log");
    if (pid < 0) {
        reason_ = "cannot start pulseaudio";
        return;
    }
    // For every client of this process (the synthesizer's audio driver).
    setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Checked before each probe, as a daemon that has exited can never answer. It is already
        // reaped here, so pid_ stays -1 and the destructor does not signal that id.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            reason_ = "pulseaudio exited at once: " + ReadFile(folder_ + "/log");
            return;
        }
        // pactl exits with 0 only if the server answers on the socket, which proves more than the
        // socket file being there.
        const pid_t probe = Spawn(pactl, {"-s", "unix:" + socket_, "info"}, {}, "/dev/null");
        if (probe > 0 && waitpid(probe, &status, 0) == probe && WIFEXITED(status) &&
            WEXITSTATUS(status) == 0) {
            pid_ = pid;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    // Stopped before the log is read, so the reason includes the daemon's last lines.
    StopProcess(pid);
    reason_ = "pulseaudio did not become ready: " + ReadFile(folder_ + "/log");
}

PulseTestServer::~PulseTestServer() {
    // The recorder goes first, while its server still runs.
    if (recorder_ > 0) {
        StopProcess(recorder_);
    }
    if (pid_ > 0) {
        StopProcess(pid_);
    }
    unsetenv("PULSE_SERVER");
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

std::string PulseTestServer::Log() const {
    return folder_.empty() ? "" : ReadFile(folder_ + "/log");
}

bool PulseTestServer::StartRecording() {
    if (!Running()) {
        return false;
    }
    // Stderr is kept apart because stdout is the sample file, where a message would be read as
    // sound. A positive pid shows only that the fork worked; a growing RecordedFrames() shows that
    // samples arrive.
    recorder_ =
        Spawn(FindOnPath("parec"),
              {"-s", "unix:" + socket_, "-d", std::string(kSinkName) + ".monitor",
               "--format=float32le", "--rate=48000", "--channels=1", "--raw", "--latency-msec=20"},
              {}, folder_ + "/recording.raw", true);
    return recorder_ > 0;
}

std::size_t PulseTestServer::RecordedFrames() const {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(folder_ + "/recording.raw", error);
    // With one channel, a frame is one float. A sample still being written is not counted: 4098
    // bytes give 1024 frames.
    return error ? 0 : static_cast<std::size_t>(bytes / sizeof(float));
}

std::vector<float> PulseTestServer::StopRecording() {
    if (recorder_ <= 0) {
        return {};
    }
    // Ended before reading, so the file no longer grows. The -1 then keeps the destructor from
    // signalling a reaped pid.
    StopProcess(recorder_);
    recorder_ = -1;
    return Recorded();
}

std::vector<float> PulseTestServer::Recorded() const {
    std::ifstream in(folder_ + "/recording.raw", std::ios::binary);
    std::vector<float> samples;
    float sample = 0.0f;
    // An incomplete sample at the end makes the read fail and is dropped; a missing file gives an
    // empty result.
    while (in.read(reinterpret_cast<char*>(&sample), sizeof sample)) {
        samples.push_back(sample);
    }
    return samples;
}

}  // namespace mt::test
