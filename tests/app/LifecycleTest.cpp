// Every other way of ending runs the window's orderly shutdown once: a terminating signal, also
// while the start-up message is open, and the application quitting. The settings live in a store
// in a temporary folder, read back as the next start of the program would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <string>

#include "app/Lifecycle.h"
#include "tests/ui/ProgramFixture.h"

namespace mt::test {
namespace {

using ::testing::ElementsAre;

constexpr int kWait = 5000;  // only bounds how long a failing test waits

using Shutdown = ProgramFixture;

// Ctrl+C in a terminal, a kill, a terminal that goes away: the same orderly shutdown.
class SignalEnd : public ProgramFixture, public ::testing::WithParamInterface<int> {};

TEST_P(SignalEnd, SilencesTheNotesAndKeepsThePosition) {
    platform.AddDevice("A");
    Start();
    Show();
    window->move(150, 60);
    Lifecycle lifecycle;
    lifecycle.Attach(*window);
    PlayALongNote();
    ASSERT_EQ(std::raise(GetParam()), 0);
    EXPECT_TRUE(QTest::qWaitFor([this] { return terminateCalls > 0; }, kWait));
    EXPECT_TRUE(lifecycle.EndRequested());
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(Stored(kSettingFormTop), 60);
    EXPECT_EQ(Stored(kSettingFormLeft), 150);
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_TRUE(reports.empty());
}

INSTANTIATE_TEST_SUITE_P(TerminatingSignals, SignalEnd, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

// No one may be at the screen when a signal ends the program: a refused Note Off neither keeps
// the other notes sounding nor the device open, and the refusal goes to standard error.
TEST_P(SignalEnd, ARefusedNoteOffEndsTheOthersClosesAndGoesToStandardError) {
    for (const char* name : {"A", "B"}) {
        platform.AddDevice(name);
    }
    Start();
    Show();
    Lifecycle lifecycle;
    lifecycle.Attach(*window);
    Pick(1);
    PlayThreeLongNotes();
    platform.Script(FakeMidiPlatform::Op::ShortMsg, {kMidiNotReady});
    testing::internal::CaptureStderr();
    ASSERT_EQ(std::raise(GetParam()), 0);
    const bool ended = QTest::qWaitFor([this] { return terminateCalls > 0; }, kWait);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_EQ(said, "Midi Tronkel: The device is not ready.\n");
    EXPECT_TRUE(reports.empty()) << "no box that no one may see";
    EXPECT_THAT(platform.SentTo(1), ElementsAre(NoteOn(62, 64), NoteOn(64, 64), NoteOn(66, 64),
                                                NoteOff(64), NoteOff(66)));
    EXPECT_EQ(platform.Log().back(), "Close 0x101");
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(Stored(kSettingDevice), 1);
}

TEST_F(Shutdown, ASignalUnderTheStartUpMessageEndsTheProgramOnceTheWindowExists) {
    Lifecycle lifecycle;
    WindowServices services = Services();
    services.ShowMessage = nullptr;  // the real message box, with its own loop
    bool boxShown = false;
    QTimer::singleShot(0, [&] {
        boxShown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        std::raise(SIGTERM);
    });
    window = std::make_unique<TMidiTronkel>(std::move(services));  // returns: the box went
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(lifecycle.EndRequested());
    EXPECT_EQ(terminateCalls, 0) << "nothing ran on the half-made window";
    lifecycle.Attach(*window);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(Stored(kSettingFormTop), 100);
    EXPECT_EQ(Stored(kSettingDevice), 0);
}

TEST_F(Shutdown, TheApplicationQuittingAnyOtherWayRunsTheShutdown) {
    platform.AddDevice("A");
    Start();
    Lifecycle lifecycle;
    lifecycle.Attach(*window);
    PlayALongNote();
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QApplication::exec();
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(Stored(kSettingFormTop), 100);
    EXPECT_EQ(terminateCalls, 1);
}

}  // namespace
}  // namespace mt::test
