// The JACK server killed under the playing program and started again under the same name, as a
// user restarts a crashed server and then their synthesizer: the program, on an X server of the
// test's own, plays into the new server by itself, and what its window said on the way was true
// at each moment and came in one box.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "midi/MidiRouter.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/NoteLedger.h"
#include "tests/e2e/XvfbDisplay.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr auto kLimit = 30s;

// The report log of the playing program: each line "<box> <text>".
std::vector<std::pair<int, std::string>> Reports(const std::string& path) {
    std::vector<std::pair<int, std::string>> reports;
    std::ifstream log(path);
    int box = 0;
    std::string text;
    while (log >> box && std::getline(log >> std::ws, text)) {
        reports.emplace_back(box, text);
    }
    return reports;
}

std::string Describe(const std::vector<std::pair<int, std::string>>& reports) {
    std::string described;
    for (const auto& [box, text] : reports) {
        described += "\n  box " + std::to_string(box) + ": " + text;
    }
    return described.empty() ? "\n  (no box)" : described;
}

template <typename Condition>
bool WaitUntil(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= limit) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(JackRestart, TheWindowTellsWhatIsTrueInOneBoxAndEndsSayingWhatItPlaysInto) {
    test::XvfbDisplay display;
    if (!display.Running()) {
        CANNOT_RUN() << display.Reason();
    }
    test::JackTestServer server(1024);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    QTemporaryDir folder;
    QTemporaryDir runtime;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(runtime.isValid());
    auto synth = std::make_unique<test::JackMidiReceiver>("mt-synth");
    const std::string port = synth->PortName();
    const std::string reportLog = folder.path().toStdString() + "/reports.txt";
    // JACK_DEFAULT_SERVER, from the test's environment, names the test's server.
    test::ChildProcess program(
        MIDITRONKEL_PLAYING_PROGRAM,
        {folder.path().toStdString() + "/MidiTronkel", port,
         folder.path().toStdString() + "/sent.txt", reportLog},
        {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display.Name(),
         "XDG_RUNTIME_DIR=" + runtime.path().toStdString(), "JACK_NO_START_SERVER=1",
         // The program is killed at the end; a leak report would say nothing.
         "ASAN_OPTIONS=detect_leaks=0"});
    ASSERT_TRUE(program.Started());
    const auto noteOns = [&synth] { return test::NoteLedger::Of(synth->WaitFor(0, 0ms)).noteOns; };
    ASSERT_TRUE(WaitUntil([&] { return noteOns() >= 2; })) << "the program did not play";
    ASSERT_TRUE(Reports(reportLog).empty()) << Describe(Reports(reportLog));

    // The server dies while notes sound: the window says so.
    server.Kill();
    ASSERT_TRUE(WaitUntil([&] { return !Reports(reportLog).empty(); }))
        << "the failure was not shown";
    const std::string failure = Reports(reportLog).front().second;
    // The receiver's client went with its server, as a synthesizer's does; it is closed before
    // this process opens the next one (libjack cannot close it later).
    synth.reset();

    // The server is back, the synthesizer not yet: the same box says what is true now.
    ASSERT_TRUE(server.Restart()) << server.Reason();
    ASSERT_TRUE(WaitUntil([&] {
        return Reports(reportLog).back().second == "The MIDI output device is no longer there.";
    })) << "once the server was back"
        << Describe(Reports(reportLog));

    // The synthesizer is back: the program plays into it by itself, and the box says so.
    synth = std::make_unique<test::JackMidiReceiver>("mt-synth");
    ASSERT_TRUE(WaitUntil([&] { return noteOns() >= 2; })) << "playing did not go on";
    ASSERT_TRUE(WaitUntil([&] { return Reports(reportLog).back().second == PlaysAgainText(port); }))
        << Describe(Reports(reportLog));
    const auto reports = Reports(reportLog);
    EXPECT_NE(failure, PlaysAgainText(port));
    for (const auto& [box, text] : reports) {
        EXPECT_EQ(box, 1) << "one box for the whole restart" << Describe(reports);
    }
    // Nothing more comes while the program goes on playing: no stale report waited behind.
    const int heard = noteOns();
    ASSERT_TRUE(WaitUntil([&] { return noteOns() >= heard + 3; }));
    EXPECT_EQ(Reports(reportLog), reports);
}

}  // namespace
}  // namespace mt
