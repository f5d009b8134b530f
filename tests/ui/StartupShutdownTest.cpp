// How the program comes up and goes down: the window position read at start-up, a start-up
// step that fails, and the orderly shutdown that the close button and the window manager run
// once (a terminating signal and the application quitting: tests/app/LifecycleTest.cpp). The
// settings live in a store in a temporary folder, read back as the next start of the program would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <csignal>
#include <string>

#include "settings/MemoryRegistryStore.h"
#include "tests/ui/ProgramFixture.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

using ::testing::ElementsAre;
using Op = FakeMidiPlatform::Op;

constexpr int kWait = 5000;  // only bounds how long a failing test waits

using StartUp = ProgramFixture;
using Shutdown = ProgramFixture;

// The offscreen platform has one screen of 800 x 800; a stored position is used as it is while a
// grip of the tool bar (100 x 20) is on it, else the window is moved onto it.
TEST_F(StartUp, WindowPositionFromTheSettings) {
    ASSERT_EQ(QGuiApplication::screens().size(), 1);
    ASSERT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 800, 800));
    struct Case {
        const char* what;
        std::int32_t top, left;  // kNothing: not stored
        QPoint expected;         // x is left, y is top
    };
    const Case cases[] = {
        {"nothing stored: the default", kNothing, kNothing, {100, 100}},
        {"stored values are used as they are", 120, 340, {340, 120}},
        {"32767 means never stored properly", 32767, 32767, {50, 50}},
        {"each coordinate is corrected on its own", 32767, 340, {340, 50}},
        {"... the left as well", 120, 32767, {50, 120}},
        {"only 32767 is corrected: a top of -20 keeps a grip", -20, 340, {340, -20}},
        {"off the screen: moved onto it", 300, 2000, {0, 300}},
        {"off the screen at the top left", -21, -901, {0, 0}},
        {"a number past the window system's range", 100000, 100000, {0, 540}},
        {"only the top stored", 7, kNothing, {100, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir caseFolder;
        store = std::make_shared<FileRegistryStore>(caseFolder.path().toStdString());
        if (c.top != kNothing) {
            Store(kSettingFormTop, c.top);
        }
        if (c.left != kNothing) {
            Store(kSettingFormLeft, c.left);
        }
        platform.AddDevice("A");
        Start();
        EXPECT_EQ(window->pos(), c.expected);
        window.reset();
        platform.devices.clear();
    }
}

TEST_F(StartUp, ADeviceStoredByAnEarlierRunChangesNothing) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    Store(kSettingDevice, 2);
    Start();
    EXPECT_EQ(devices.DeviceIndex(), 0);
    EXPECT_EQ(window->MidiDeviceComboBox->ItemIndex(), 0);
    EXPECT_FALSE(devices.DeviceOpen());
}

// The device's full port name is kept beside the index; it finds the device again wherever the
// list has it now, and a name that is gone leaves the choice on device 0.
TEST_F(StartUp, TheDeviceChosenLastTimeIsChosenAgainByItsPortName) {
    struct Case {
        const char* what;
        std::vector<const char*> devices;
        const char* stored;  // nullptr: nothing stored
        std::int32_t expected;
    };
    const Case cases[] = {
        {"found where it is now", {"A", "B", "C"}, "C", 2},
        {"the first of equal names", {"A", "B", "B"}, "B", 1},
        {"gone: device 0", {"A", "B"}, "C", 0},
        {"a name differing in case is another port", {"A", "B"}, "b", 0},
        {"nothing stored: device 0", {"A", "B"}, nullptr, 0},
        {"no devices at all", {}, "A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir caseFolder;
        store = std::make_shared<FileRegistryStore>(caseFolder.path().toStdString());
        Store(kSettingDevice, 1);  // the index alone finds nothing
        if (c.stored != nullptr) {
            ASSERT_EQ(WriteSettingText(*store, kSettingDeviceName, c.stored), kRegistryOk);
        }
        platform.devices.clear();
        for (const char* name : c.devices) {
            platform.AddDevice(name);
        }
        Start();
        EXPECT_EQ(devices.DeviceIndex(), c.expected);
        if (!c.devices.empty()) {
            EXPECT_EQ(window->MidiDeviceComboBox->ItemIndex(), c.expected);
        }
        EXPECT_FALSE(devices.DeviceOpen());
        EXPECT_EQ(platform.CountOf(Op::Open), 0) << "nothing is opened before the first note";
        window.reset();
    }
}

// Two runs of the program on one settings store: the device picked in the first is chosen in
// the second though the system lists it elsewhere now, and the first note goes there.
TEST_F(StartUp, APickedDeviceIsChosenAfterARestartWhereverItIsListedNow) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    Start();
    Pick(2);
    window->Guarded([this] { window->CloseButton1Click(); });
    EXPECT_EQ(ReadSettingText(*store, kSettingDeviceName), "C");
    EXPECT_EQ(Stored(kSettingDevice), 2) << "the index is still written";
    window.reset();
    devices.ReleaseMidiOut();

    platform.devices.clear();
    for (const char* name : {"New", "C", "A"}) {
        platform.AddDevice(name);
    }
    ASSERT_EQ(platform.CountOf(Op::ShortMsg), 0);
    Start();
    EXPECT_EQ(devices.DeviceIndex(), 1);
    EXPECT_EQ(window->MidiDeviceComboBox->SelectedText(), QStringLiteral("C"));
    PlayALongNote();
    EXPECT_THAT(platform.SentTo(1), ElementsAre(NoteOn(60, 64)));
    EXPECT_TRUE(reports.empty());
}

TEST_F(StartUp, AFailingStepIsReportedAndNothingAfterItRunsOrIsUsed) {
    platform.AddDevice("A");
    platform.Script(Op::DevCaps, {kMidiError});  // listing the devices fails: no MidiOut
    Store(kSettingFormTop, 32767);
    Start();
    EXPECT_THAT(reports, ElementsAre("Unspecified error."));
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(window->pos(), QPoint(100, 50)) << "the steps before it ran";
    EXPECT_EQ(window->MidiDeviceComboBox->count(), 0) << "the device list was not filled";
    EXPECT_EQ(window->MeasureSelectionComboBox->count(), 0) << "later steps did not run";
    EXPECT_TRUE(messages.empty());
    Show();

    // Playing and picking reach nothing that was not created; closing still ends in order.
    window->ButtonPlayClick();
    Tick();
    window->Guarded([this] { window->MidiDeviceComboBoxChange(); });
    QTest::mouseClick(window->CloseButton1, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(Stored(kSettingFormTop), 50);
    EXPECT_EQ(Stored(kSettingDevice), 0);
    EXPECT_EQ(platform.CountOf(Op::Open) + platform.CountOf(Op::ShortMsg), 0);
}

TEST_F(Shutdown, CloseButtonStoresPositionAndDeviceSilencesClosesTheChosenDeviceAndReleases) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    Start();
    Show();
    window->move(340, 120);
    Pick(2);
    PlayALongNote();
    ASSERT_THAT(platform.SentTo(2), ElementsAre(NoteOn(60, 64)));

    QTest::mouseClick(window->CloseButton1, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Stored(kSettingFormTop), 120);
    EXPECT_EQ(Stored(kSettingFormLeft), 340);
    EXPECT_EQ(Stored(kSettingDevice), 2);
    EXPECT_EQ(ReadSettingText(*store, kSettingDeviceName), "C");
    EXPECT_THAT(platform.SentTo(2), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(platform.Log().back(), "Close 0x101");
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_TRUE(reports.empty());

    // Timer1 still ticks until the loop ends, and the step still plays: nothing reaches a
    // device any more. Every other way of ending now finds the shutdown done.
    const std::size_t callsAtClose = platform.calls.size();
    window->ButtonPlayClick();
    Tick();
    Tick();
    window->Guarded([this] { window->CloseButton1Click(); });
    window->close();
    EXPECT_EQ(platform.calls.size(), callsAtClose);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_TRUE(reports.empty());
}

TEST_F(Shutdown, ADeviceOpenedOnlyByPlayingStaysOpen) {
    platform.AddDevice("A");
    Start();
    PlayALongNote();
    window->Guarded([this] { window->CloseButton1Click(); });
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(platform.CountOf(Op::Close), 0);
    EXPECT_EQ(platform.OpenHandles().size(), 1u);
    EXPECT_EQ(devices.MidiOut(), nullptr);
}

TEST_F(Shutdown, WithoutDevicesClosingStillStoresDeviceZeroAndReleasesTheSet) {
    Start();
    Show();
    QTest::mouseClick(window->CloseButton1, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(Stored(kSettingDevice), 0);
    EXPECT_EQ(ReadSettingText(*store, kSettingDeviceName), std::nullopt);
    EXPECT_EQ(Stored(kSettingFormTop), 100);
    EXPECT_EQ(platform.CountOf(Op::Close), 0);
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(Shutdown, RefusedWritesStillSilenceTheNotesReleaseTheSetAndEndWithoutAWord) {
    auto refusing = std::make_shared<MemoryRegistryStore>();
    refusing->RefuseCreate = true;
    refusing->RefuseOpen = true;
    refusing->RefuseSet = true;
    settingsStore = refusing;
    platform.AddDevice("A");
    Start();
    PlayALongNote();
    window->Guarded([this] { window->CloseButton1Click(); });
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(refusing->HasKey(RegistryRoot::LocalMachine, "Software"));
}

// With steps 2, 4 and 6 sounding and the Note Off of step 2 refused, ending the program still
// ends steps 4 and 6, closes the device chosen in the box and releases the set; the refusal is
// reported while the window is still on screen, before the program is told to end. Through the
// close button and through the window manager's close, as the user does it.
enum class ClosePath { CloseButton, WindowManager };

class RefusedNoteOffAtTheEnd : public ProgramFixture,
                               public ::testing::WithParamInterface<ClosePath> {};

TEST_P(RefusedNoteOffAtTheEnd, EndsTheOtherNotesClosesReleasesAndSaysSoFirst) {
    for (const char* name : {"A", "B"}) {
        platform.AddDevice(name);
    }
    Start();
    Show();
    window->move(30, 40);
    Pick(1);
    PlayThreeLongNotes();
    ASSERT_THAT(platform.SentTo(1), ElementsAre(NoteOn(62, 64), NoteOn(64, 64), NoteOn(66, 64)));
    platform.Script(Op::ShortMsg, {kMidiNotReady});

    if (GetParam() == ClosePath::CloseButton) {
        QTest::mouseClick(window->CloseButton1, Qt::LeftButton, {}, QPoint(10, 10));
    } else {
        window->windowHandle()->close();
    }
    EXPECT_THAT(reports, ElementsAre("The device is not ready."));
    EXPECT_THAT(windowShownAtReport, ElementsAre(true));
    EXPECT_THAT(terminateCallsAtReport, ElementsAre(0));
    EXPECT_THAT(platform.SentTo(1), ElementsAre(NoteOn(62, 64), NoteOn(64, 64), NoteOn(66, 64),
                                                NoteOff(64), NoteOff(66)));
    EXPECT_EQ(platform.Log().back(), "Close 0x101");
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Stored(kSettingFormTop), 40);
    EXPECT_EQ(Stored(kSettingFormLeft), 30);
    EXPECT_EQ(Stored(kSettingDevice), 1);

    // Every later way of ending finds the work done and has nothing left to do.
    const std::size_t callsAtEnd = platform.calls.size();
    window->Guarded([this] { window->CloseButton1Click(); });
    EXPECT_EQ(platform.calls.size(), callsAtEnd);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(reports.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ClosePaths, RefusedNoteOffAtTheEnd,
                         ::testing::Values(ClosePath::CloseButton, ClosePath::WindowManager),
                         [](const ::testing::TestParamInfo<ClosePath>& info) {
                             return std::string(info.param == ClosePath::CloseButton
                                                    ? "CloseButton"
                                                    : "WindowManager");
                         });

// A device that failed was closed by the sender; neither a pick nor the shutdown closes it once
// more (which would hand the system a null handle and fail).
TEST_F(Shutdown, ADeviceClosedAfterAFailureIsNotClosedAgain) {
    for (const char* name : {"A", "B"}) {
        platform.AddDevice(name);
    }
    Start();
    Pick(1);
    platform.RefuseAlways(Op::ShortMsg, kMidiNoDevice);
    PlayALongNote();  // the Note On fails: the sender closes the device
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(devices.MidiOut()->DeviceHandle(1), 0u);
    ASSERT_EQ(platform.CountOf(Op::Close), 1);
    reports.clear();

    window->Guarded([this] { window->CloseButton1Click(); });
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(platform.CountOf(Op::Close), 1);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(devices.MidiOut(), nullptr);
}

TEST_F(Shutdown, ARefusedCloseStillReleasesTheSetAndEndsTheProgram) {
    platform.AddDevice("A");
    Start();
    // The box reports its first entry as picked (it shows it already).
    window->Guarded([this] { window->MidiDeviceComboBoxChange(); });
    PlayALongNote();
    platform.Script(Op::Close, {kMidiNotReady});
    window->Guarded([this] { window->CloseButton1Click(); });
    EXPECT_THAT(reports, ElementsAre("The device is not ready."));
    EXPECT_THAT(terminateCallsAtReport, ElementsAre(0));
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
}

// Without anything to intercept it, the report is a message box the user must close: the
// program is told to end only then.
TEST_F(Shutdown, TheReportOfAFailedEndWaitsForTheUserBeforeTheProgramEnds) {
    platform.AddDevice("A");
    WindowServices services = Services();
    services.ReportError = nullptr;
    window = std::make_unique<TMidiTronkel>(std::move(services));
    window->Timer1->setInterval(kFarAway);
    Show();
    PlayALongNote();
    platform.Script(Op::ShortMsg, {kMidiNotReady});
    QString text;
    bool windowShown = false;
    int terminatedWhileShown = -1;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->text();
        windowShown = window->isVisible();
        terminatedWhileShown = terminateCalls;
        box->button(QMessageBox::Ok)->click();
    });
    QTest::mouseClick(window->CloseButton1, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(text, QStringLiteral("The device is not ready."));
    EXPECT_TRUE(windowShown);
    EXPECT_EQ(terminatedWhileShown, 0);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_FALSE(window->isVisible());
}

// Alt+F4 or the window manager's close button: the same orderly shutdown as the close button.
TEST_F(Shutdown, TheWindowManagersCloseRunsTheSameShutdownOnce) {
    platform.AddDevice("A");
    Start();
    Show();
    window->move(210, 90);
    PlayALongNote();
    window->windowHandle()->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(Stored(kSettingFormTop), 90);
    EXPECT_EQ(Stored(kSettingFormLeft), 210);
    EXPECT_EQ(Stored(kSettingDevice), 0);
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
}

}  // namespace
}  // namespace mt::test
