// The whole program on Windows, in this process, as main() builds it, on Wine's own services: the
// multimedia library's MIDI outputs (Wine lists none here), the registry (walled off in a sandbox
// key) and the shell, with a probe program registered as the browser. Runs on Qt's Windows
// platform, so the window is a real window that the window system's messages reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/DefaultMidiPlatform.h"
#include "settings/DesignedSettings.h"
#include "settings/TEasyRegistry.h"
#include "system/WebPageLauncher.h"
#include "tests/support/RequireAll.h"
#include "tests/support/Win32RegistrySandbox.h"
#include "ui/MidiTronkel.h"
#include "ui/PreciseTimer.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

namespace fs = std::filesystem;

constexpr int kWait = 10000;  // only bounds how long a failing test waits
constexpr std::int32_t kNothing = std::numeric_limits<std::int32_t>::min();

std::vector<std::uint8_t> Utf16Text(const std::string& ascii) {
    std::vector<std::uint8_t> data;
    for (char c : ascii) {
        data.push_back(static_cast<std::uint8_t>(c));
        data.push_back(0);
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

std::vector<std::uint8_t> Dword(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

HWND Handle(QWidget& window) {
    return reinterpret_cast<HWND>(window.winId());
}

class WindowsProgram : public ::testing::Test {
  protected:
    static constexpr const char* kSettingsKey = "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings";

    void TearDown() override { program.reset(); }

    // Makes the program as main() does. Its start-up shows the "no devices" message in a box with
    // a loop of its own; the box's text is kept and the box closed as a user would.
    void StartProgram() {
        QTimer::singleShot(0, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxes.push_back(box->text().toStdString());
                box->done(QMessageBox::Ok);
            }
        });
        program = std::make_unique<Project1>(CreateDefaultMidiPlatform(), sandbox.NewStore());
        window = program->MidiTronkel;
    }

    void Show() {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    std::int32_t Stored(const char* name) {
        return CreateEasyRegistry1(sandbox.NewStore())
            ->ReadSetting(kSettingsSection, name, kNothing);
    }

    RECT WindowRect() {
        RECT rect{};
        ::GetWindowRect(Handle(*window), &rect);
        return rect;
    }

    test::Win32RegistrySandbox sandbox;
    std::unique_ptr<Project1> program;
    TMidiTronkel* window = nullptr;
    std::vector<std::string> boxes;
};

// No MIDI output: the message, and neither Play nor Stop to press; the window system sees the
// title as it is, with nothing appended.
TEST_F(WindowsProgram, WithoutMidiOutputsItSaysSoAndHidesPlayAndStop) {
    StartProgram();
    Show();
    EXPECT_THAT(boxes, ::testing::ElementsAre(kNoDevicesMessage));
    EXPECT_FALSE(window->ButtonPlay->isVisible());
    EXPECT_FALSE(window->ButtonStop->isVisible());
    wchar_t title[64] = {};
    ::GetWindowTextW(Handle(*window), title, 64);
    EXPECT_EQ(std::wstring(title), L"MidiTronkel");
}

// The position comes from HKEY_CURRENT_USER and goes back there when the window closes.
TEST_F(WindowsProgram, ThePositionIsReadFromAndWrittenToTheUsersRegistry) {
    sandbox.PutValue(RegistryRoot::CurrentUser, kSettingsKey,
                     {kSettingFormLeft, REG_DWORD, Dword(120)});
    sandbox.PutValue(RegistryRoot::CurrentUser, kSettingsKey,
                     {kSettingFormTop, REG_DWORD, Dword(90)});
    StartProgram();
    Show();
    EXPECT_EQ(WindowRect().left, 120);
    EXPECT_EQ(WindowRect().top, 90);

    ASSERT_TRUE(::SetWindowPos(Handle(*window), nullptr, 310, 205, 0, 0,
                               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE));
    EXPECT_TRUE(QTest::qWaitFor([this] { return window->pos() == QPoint(310, 205); }, kWait));
    ASSERT_TRUE(::PostMessageW(Handle(*window), WM_CLOSE, 0, 0));
    EXPECT_TRUE(QTest::qWaitFor([this] { return !window->isVisible(); }, kWait));
    EXPECT_EQ(Stored(kSettingFormLeft), 310);
    EXPECT_EQ(Stored(kSettingFormTop), 205);
}

// The donate image opens the donation page in the browser the user registered for http.
TEST_F(WindowsProgram, TheDonateImageStartsTheRegisteredBrowserWithTheDonationPage) {
    std::string probe = MT_SHELL_PROBE;
    std::replace(probe.begin(), probe.end(), '/', '\\');
    sandbox.PutValue(RegistryRoot::ClassesRoot, "http\\shell\\open\\command",
                     {"", REG_SZ, Utf16Text("\"" + probe + "\" \"%1\"")});
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    const fs::path log =
        fs::path(folder) / ("mt-donate-" + std::to_string(::GetCurrentProcessId()) + ".log");
    fs::remove(log);
    ::SetEnvironmentVariableW(L"MT_SHELL_PROBE_LOG", log.wstring().c_str());

    StartProgram();
    Show();
    QTest::mouseClick(window->PayPal, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(log) && fs::file_size(log) > 0; }, kWait));
    std::ifstream in(log);
    std::string line;
    std::getline(in, line);
    EXPECT_THAT(line, ::testing::EndsWith(std::string(" ") + kDefaultDonationPageUrl)) << line;

    ::SetEnvironmentVariableW(L"MT_SHELL_PROBE_LOG", nullptr);
    in.close();
    std::error_code ignored;
    fs::remove(log, ignored);
}

// The window's timers wake through the system's waitable timer, watched on the GUI thread: each
// tick for a deadline of one grid, never before it, and none after stop.
TEST_F(WindowsProgram, TheTickTimersWakeThroughTheSystemsTimerOnTheirGrid) {
    StartProgram();
    EXPECT_TRUE(window->Timer1->WakesToTheMicrosecond());

    using namespace std::chrono_literals;
    PreciseTimer timer;
    ASSERT_TRUE(timer.WakesToTheMicrosecond());
    std::vector<std::chrono::nanoseconds> deadlines;
    QObject::connect(&timer, &PreciseTimer::timeout, [&] {
        EXPECT_LE(timer.DueTime(), std::chrono::steady_clock::now().time_since_epoch());
        deadlines.push_back(timer.DueTime());
    });
    QSignalSpy ticks(&timer, &PreciseTimer::timeout);
    timer.setInterval(3);
    timer.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return deadlines.size() >= 5; }, kWait));
    timer.stop();
    ASSERT_GE(deadlines.size(), 5u);
    for (std::size_t i = 1; i < deadlines.size(); ++i) {
        EXPECT_GT(deadlines[i], deadlines[i - 1]);
        EXPECT_EQ((deadlines[i] - deadlines[0]) % 3ms, 0ns) << "deadline " << i << " off the grid";
    }
    const auto after = ticks.count();
    EXPECT_FALSE(ticks.wait(30)) << "ticks went on after stop";
    EXPECT_EQ(ticks.count(), after);
}

// Logging off: Windows asks every window whether the session may end, then says it ends, and the
// process is gone soon after. The first question already runs the orderly shutdown. Last, as Qt
// tells the application only once that it ends.
TEST_F(WindowsProgram, TheSessionEndingRunsTheShutdownAtTheFirstQuestion) {
    StartProgram();
    Show();
    window->move(210, 70);
    EXPECT_NE(::SendMessageW(Handle(*window), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 0)
        << "the program never holds the session back";
    EXPECT_EQ(Stored(kSettingFormLeft), 210);
    EXPECT_EQ(Stored(kSettingFormTop), 70);
    EXPECT_EQ(program->Devices().MidiOut(), nullptr);
    EXPECT_FALSE(window->isVisible());
    ::SendMessageW(Handle(*window), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
}

// The program built for Windows joins an Ableton Link session through Windows' sockets (Wine's
// here) and sees its peer: LinkHut, a real one, across a veth pair from a network namespace of
// its own (link_test.sh starts it and says so in MIDITRONKEL_LINK_PEER; Link must never run in the
// machine's own network).
TEST_F(WindowsProgram, TurnsLinkOnAndSeesALinkHutPeer) {
    const char* peer = std::getenv("MIDITRONKEL_LINK_PEER");
    if (peer == nullptr || std::string(peer) != "LinkHut") {
        CANNOT_RUN() << "only in the Link session link_test.sh makes, with LinkHut as the peer";
    }
    StartProgram();
    Show();
    EXPECT_FALSE(window->LinkMark->isVisible());
    window->AbletonLinkAction->trigger();
    ASSERT_TRUE(window->AbletonLinkAction->isChecked()) << "built without Link";
    EXPECT_TRUE(QTest::qWaitFor(
        [this] { return window->LinkMark->text() == QStringLiteral("Link: 1 peer"); }, kWait))
        << window->LinkMark->text().toStdString();
    EXPECT_TRUE(window->LinkMark->isVisible());
    window->AbletonLinkAction->trigger();
    EXPECT_FALSE(window->LinkMark->isVisible());
    EXPECT_EQ(Stored(kSettingAbletonLink), 0);
}

}  // namespace
}  // namespace mt

// One QApplication for the process, on the platform Wine's window system offers.
int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
