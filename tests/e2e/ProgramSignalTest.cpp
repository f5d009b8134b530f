// The program's own binary, started as a user starts it (no test hooks; offscreen windows, the
// settings in a temporary configuration folder), ended by a terminating signal: it must end in
// order, with exit code 0, and keep its position and device for the next start.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr auto kLimit = 30s;
constexpr std::int32_t kNothing = -99999;

// The signals the process has a handler for, from /proc; 0 when it cannot be read.
std::uint64_t CaughtSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

class ProgramProcess : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(runtime.isValid());
        store = std::make_shared<FileRegistryStore>(config.path().toStdString() + "/MidiTronkel");
    }

    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    void Start() {
        // Everything the child needs is made before the fork: after it only exec may run.
        std::vector<std::string> settings = {
            "QT_QPA_PLATFORM=offscreen",
            "XDG_CONFIG_HOME=" + config.path().toStdString(),
            "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
            // No JACK server of anyone else's is reached, nor started.
            "JACK_DEFAULT_SERVER=miditronkel-no-such-server",
            "JACK_NO_START_SERVER=1",
        };
        std::vector<std::string> environment = settings;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const std::string& setting : settings) {
                replaced = replaced || setting.rfind(name, 0) == 0;
            }
            if (!replaced) {
                environment.push_back(entry);
            }
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        char program[] = MIDITRONKEL_PROGRAM;
        char* argv[] = {program, nullptr};

        pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execve(program, argv, envp.data());
            ::_exit(127);
        }
    }

    // Waits until the program handles the signal, so that it is not killed before it can.
    bool WaitUntilHandled(int signalNumber) {
        const auto bit = std::uint64_t{1} << (signalNumber - 1);
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit) {
            if ((CaughtSignals(pid) & bit) != 0) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // The exit status, or -1 when it did not end in time.
    int WaitForEnd() {
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid) {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    std::int32_t Stored(const char* name) {
        return CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, name, kNothing);
    }

    QTemporaryDir config;
    QTemporaryDir runtime;
    std::shared_ptr<FileRegistryStore> store;
    pid_t pid = -1;
};

TEST_P(ProgramProcess, EndsInOrderOnTheSignalAndKeepsItsPositionForTheNextStart) {
    // A position kept by an earlier run: the program starts there and stores it again.
    CreateEasyRegistry1(store)->WriteSetting(kSettingsSection, kSettingFormTop, 120);
    CreateEasyRegistry1(store)->WriteSetting(kSettingsSection, kSettingFormLeft, 32767);
    Start();
    ASSERT_TRUE(WaitUntilHandled(GetParam())) << "the program never set up its handler";
    ASSERT_EQ(::kill(pid, GetParam()), 0);
    const int status = WaitForEnd();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Stored(kSettingFormTop), 120);
    EXPECT_EQ(Stored(kSettingFormLeft), 50);
    EXPECT_EQ(Stored(kSettingDevice), 0);
}

INSTANTIATE_TEST_SUITE_P(TerminatingSignals, ProgramProcess,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

}  // namespace
}  // namespace mt
