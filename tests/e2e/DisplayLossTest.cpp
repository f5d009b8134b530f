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
#include "tests/e2e/ChildProcess.h"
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
    test::ChildProcess program(MIDITRONKEL_PROGRAM, {}, settings);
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
    test::ChildProcess program(MIDITRONKEL_PLAYING_PROGRAM,
                               {settingsFolder, receiver.PortName(), sentLog}, Settings());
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
