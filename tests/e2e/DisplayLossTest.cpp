// The display going away under the running program (the session ends, the X server dies): Qt's
// X11 plugin then ends the process itself with exit(), with no close event and no aboutToQuit.
// The program must still silence its notes and keep its position. The tests run the program on
// an X server of their own and kill that server under it.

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
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/NoteLedger.h"
#include "tests/e2e/XvfbDisplay.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Messages = std::vector<std::vector<std::uint8_t>>;

// Only bounds how long a failing test waits.
constexpr auto kLimit = 30s;
constexpr std::int32_t kNothing = -99999;

// A child process started with the test's environment plus the given settings.
class Child {
  public:
    Child(const std::string& program, std::vector<std::string> arguments,
          const std::vector<std::string>& settings) {
        // Everything the child needs is made before the fork: after it only exec may run.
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
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return pid_ > 0; }

    // The exit status, or -1 when it did not end in time.
    int WaitForEnd() {
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }

    // True once the process handles the signal (the program sets its handler while it starts,
    // after it has reached the display).
    bool WaitUntilHandled(int signalNumber) const {
        const auto bit = std::uint64_t{1} << (signalNumber - 1);
        const auto limit = std::chrono::steady_clock::now() + kLimit;
        while (std::chrono::steady_clock::now() < limit) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("SigCgt:", 0) == 0 &&
                    (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
                    return true;
                }
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

  private:
    pid_t pid_ = -1;
};

class DisplayLoss : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!display.Running()) {
            CANNOT_RUN() << display.Reason();
        }
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(runtime.isValid());
    }

    std::vector<std::string> Settings() const {
        return {
            "QT_QPA_PLATFORM=xcb",
            "DISPLAY=" + display.Name(),
            "XDG_CONFIG_HOME=" + config.path().toStdString(),
            "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
            // exit() frees nothing by design; a leak report would only hide the exit status.
            "ASAN_OPTIONS=detect_leaks=0",
        };
    }

    std::int32_t Stored(RegistryStore& store, const char* name) {
        return CreateEasyRegistry1(std::shared_ptr<RegistryStore>(&store, [](RegistryStore*) {}))
            ->ReadSetting(kSettingsSection, name, kNothing);
    }

    test::XvfbDisplay display;
    QTemporaryDir config;
    QTemporaryDir runtime;
};

// The program's own binary, started as a user starts it: its position and device are written
// when the display goes, so the next start finds them.
TEST_F(DisplayLoss, TheProgramKeepsItsSettingsWhenTheDisplayGoes) {
    FileRegistryStore store(config.path().toStdString() + "/MidiTronkel");
    CreateEasyRegistry1(std::shared_ptr<RegistryStore>(&store, [](RegistryStore*) {
    }))->WriteSetting(kSettingsSection, kSettingFormTop, 120);
    std::vector<std::string> settings = Settings();
    settings.push_back("JACK_DEFAULT_SERVER=miditronkel-no-such-server");
    settings.push_back("JACK_NO_START_SERVER=1");
    Child program(MIDITRONKEL_PROGRAM, {}, settings);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitUntilHandled(SIGTERM)) << "the program never came up";
    // The display goes while the window shows on it (Qt's other, unmapped window is no proof).
    const std::string windowShown = "DISPLAY=" + display.Name() +
                                    " timeout 60 xdotool search --sync --onlyvisible --name "
                                    "'^MidiTronkel$' >/dev/null 2>&1";
    ASSERT_EQ(std::system(windowShown.c_str()), 0) << "the window never showed";

    display.Kill();
    const int status = program.WaitForEnd();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(Stored(store, kSettingFormTop), 120);
    EXPECT_EQ(Stored(store, kSettingFormLeft), 100) << "the position was not written";
    EXPECT_EQ(Stored(store, kSettingDevice), 0) << "the shutdown did not run";
}

// Ten long notes playing into a JACK receiver when the display goes: each of them ends, and the
// last position the window had is kept.
TEST_F(DisplayLoss, NotesPlayingIntoJackEndWhenTheDisplayGoes) {
    test::JackTestServer server(1024);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver receiver("miditronkel-receiver");
    const std::string settingsFolder = config.path().toStdString() + "/MidiTronkel";
    const std::string sentLog = config.path().toStdString() + "/sent.txt";
    Child program(MIDITRONKEL_PLAYING_PROGRAM, {settingsFolder, receiver.PortName(), sentLog},
                  Settings());
    ASSERT_TRUE(program.Started());

    // Ten steps at 90 BPM: about two seconds.
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    std::size_t noteOns = 0;
    while (noteOns < 10 && std::chrono::steady_clock::now() < limit) {
        noteOns = test::NoteLedger::Of(receiver.WaitFor(0, 0ms)).noteOns;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(noteOns, 10u) << "the program did not play";

    display.Kill();
    const int status = program.WaitForEnd();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);

    // What the program handed to the MIDI system, strictly; the receiver got it, as far as the
    // JACK graph lets it (it loses messages when a client overruns its cycle).
    Messages sent;
    std::ifstream log(sentLog);
    unsigned device = 0, status0 = 0, data1 = 0, data2 = 0;
    while (log >> device >> status0 >> data1 >> data2) {
        sent.push_back({static_cast<std::uint8_t>(status0), static_cast<std::uint8_t>(data1),
                        static_cast<std::uint8_t>(data2)});
    }
    const test::NoteLedger handed = test::NoteLedger::Of(sent);
    EXPECT_GE(handed.noteOns, 10);
    EXPECT_TRUE(handed.Clean()) << "the program sent " << handed.Describe();
    const Messages got = receiver.WaitFor(sent.size(), 3000ms);
    const test::NoteLedger heard = test::NoteLedger::Of(got);
    // Even when the JACK graph overran, nothing arrives that the program did not send.
    EXPECT_TRUE(test::OnlyFrom(got, sent))
        << "the receiver got what the program did not send there";
    if (!server.Overran()) {
        EXPECT_EQ(got, sent) << "the receiver heard " << heard.Describe();
    }

    FileRegistryStore store(settingsFolder);
    EXPECT_EQ(Stored(store, kSettingFormTop), 90);
    EXPECT_EQ(Stored(store, kSettingFormLeft), 210);
}

}  // namespace
}  // namespace mt
