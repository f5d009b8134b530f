// The device box of the main window: listing the system's devices, picking one, failing to open
// it, and what happens with no devices at all. The box, the device choice and the device set are
// the real ones; the MIDI platform is the scriptable fake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>

#include "tests/ui/ProgramFixture.h"
#include "ui/WindowDeviceBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

using ::testing::ElementsAre;
using Op = FakeMidiPlatform::Op;

using DeviceChoice = ProgramFixture;

QStringList Items(const HudComboBox& box) {
    QStringList items;
    for (int i = 0; i < box.count(); ++i) {
        items << box.itemText(i);
    }
    return items;
}

std::vector<std::string> CallsOf(const FakeMidiPlatform& platform, Op op) {
    std::vector<std::string> lines;
    const std::vector<std::string> log = platform.Log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (platform.calls[i].op == op) {
            lines.push_back(log[i]);
        }
    }
    return lines;
}

// Open and Close calls in the order they were made.
std::vector<std::string> OpensAndCloses(const FakeMidiPlatform& platform) {
    std::vector<std::string> lines;
    const std::vector<std::string> log = platform.Log();
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (platform.calls[i].op == Op::Open || platform.calls[i].op == Op::Close) {
            lines.push_back(log[i]);
        }
    }
    return lines;
}

TEST_F(DeviceChoice, StartUpListsTheDevicesInOrderShowsTheFirstAndOpensNothingUntilTheFirstNote) {
    for (const char* name : {"Synth", "Port B", "Synth"}) {  // two alike: only the index counts
        platform.AddDevice(name);
    }
    Start();
    EXPECT_EQ(Items(*window->MidiDeviceComboBox), (QStringList{"Synth", "Port B", "Synth"}));
    EXPECT_EQ(window->MidiDeviceComboBox->ItemIndex(), 0);
    EXPECT_EQ(window->MidiDeviceComboBox->SelectedText(), QStringLiteral("Synth"));
    EXPECT_EQ(devices.DeviceIndex(), 0);
    EXPECT_FALSE(devices.DeviceOpen());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(window->ButtonPlay->isHidden());
    EXPECT_FALSE(window->ButtonStop->isHidden());
    EXPECT_EQ(platform.CountOf(Op::Open), 0);

    PlayALongNote();
    EXPECT_THAT(CallsOf(platform, Op::Open), ElementsAre("Open 0 -> 0x101"));
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64)));
    EXPECT_FALSE(devices.DeviceOpen()) << "the engine opened it, not the box";
}

TEST_F(DeviceChoice, WithoutDevicesPlayAndStopAreHiddenAndTheMessageComesOnceBeforeTheWindow) {
    Start();
    EXPECT_THAT(messages, ElementsAre("No midi devices found, sorry"));
    EXPECT_THAT(windowShownAtMessage, ElementsAre(false));
    EXPECT_TRUE(window->ButtonPlay->isHidden());
    EXPECT_TRUE(window->ButtonStop->isHidden());
    EXPECT_EQ(window->MidiDeviceComboBox->count(), 0);
    EXPECT_EQ(window->MidiDeviceComboBox->SelectedText(), QString());
    EXPECT_EQ(devices.DeviceIndex(), 0);
    EXPECT_FALSE(devices.DeviceOpen());
    Show();
    EXPECT_TRUE(window->ButtonPlay->isHidden()) << "they stay hidden once the window shows";
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(DeviceChoice, APickOpensThePickedDeviceAndLeavesTheOnePlayingOpenedOpen) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    Start();
    PlayALongNote();  // opens device 0 by sending to it
    Pick(2);
    EXPECT_THAT(OpensAndCloses(platform), ElementsAre("Open 0 -> 0x101", "Open 2 -> 0x102"));
    EXPECT_EQ(devices.DeviceIndex(), 2);
    EXPECT_TRUE(devices.DeviceOpen());
    EXPECT_NE(devices.MidiOut()->DeviceHandle(0), 0u) << "device 0 stays open";
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(reports.empty());
}

TEST_F(DeviceChoice, APickClosesTheDevicePickedBeforeThenOpensTheNewOne) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    Start();
    Pick(2);
    Pick(1);
    EXPECT_THAT(OpensAndCloses(platform),
                ElementsAre("Open 2 -> 0x101", "Close 0x101", "Open 1 -> 0x102"));
    EXPECT_EQ(devices.DeviceIndex(), 1);
    EXPECT_TRUE(devices.DeviceOpen());

    // The chosen entry picked once more: it is closed and opened again.
    Pick(1);
    EXPECT_THAT(OpensAndCloses(platform),
                ElementsAre("Open 2 -> 0x101", "Close 0x101", "Open 1 -> 0x102", "Close 0x102",
                            "Open 1 -> 0x103"));
}

// A pick of the entry already chosen, in the box's own drop-down list, gives the device a fresh
// connection: it is closed if it is open, whoever opened it, and opened again. What sounds
// there ends first, on the old connection.
TEST_F(DeviceChoice, PickingTheChosenEntryAgainInTheListReopensItInEveryState) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> opensAndCloses;
    };
    const Case cases[] = {
        {"nothing opened yet", [] {}, {"Open 0 -> 0x101"}},
        {"opened by playing",
         [this] { PlayALongNote(); },
         {"Open 0 -> 0x101", "Close 0x101", "Open 0 -> 0x102"}},
        {"opened through the box",
         [this] { Pick(0); },
         {"Open 0 -> 0x101", "Close 0x101", "Open 0 -> 0x102"}},
        {"closed by the sender after a failure",
         [this] {
             PlayALongNote();
             platform.Script(Op::ShortMsg, {kMidiNoDevice});
             window->Guarded([this] { window->ButtonStopClick(); });
         },
         {"Open 0 -> 0x101", "Close 0x101", "Open 0 -> 0x102"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform = FakeMidiPlatform();
        for (const char* name : {"A", "B"}) {
            platform.AddDevice(name);
        }
        Start();
        Show();
        c.arrange();

        HudComboBox& box = *window->MidiDeviceComboBox;
        box.showPopup();
        ASSERT_TRUE(box.view()->isVisible());
        const QRect entry = box.view()->visualRect(box.model()->index(0, 0));
        QTest::mouseClick(box.view()->viewport(), Qt::LeftButton, {}, entry.center());
        EXPECT_FALSE(box.view()->isVisible());
        EXPECT_EQ(OpensAndCloses(platform), c.opensAndCloses);
        EXPECT_EQ(devices.DeviceIndex(), 0);
        EXPECT_TRUE(devices.DeviceOpen());
        EXPECT_NE(devices.MidiOut()->DeviceHandle(0), 0u);
        if (std::string(c.what) == "opened by playing") {
            // The note sounding when the connection was renewed ended on the old one.
            const std::vector<std::string> log = platform.Log();
            const auto noteOff = std::find(log.begin(), log.end(), "ShortMsg 0x101 0x007F3C80");
            const auto close = std::find(log.begin(), log.end(), "Close 0x101");
            EXPECT_LT(noteOff, close);
            EXPECT_NE(close, log.end());
        }
        window->Guarded([this] { window->CloseButton1Click(); });
        window.reset();
        devices.ReleaseMidiOut();
        reports.clear();
    }
}

// The list follows the system when the user opens it: devices are matched by their full port
// names, the chosen one stays chosen and open wherever it is listed now, what is gone is closed.
TEST_F(DeviceChoice, OpeningTheListShowsTheSystemsDevicesAsTheyAreNow) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    platform.portNames = {"sys:a", "sys:b", "sys:c"};
    Start();
    Show();
    PlayALongNote();  // on A, opened by playing: 0x101
    Pick(2);          // C, opened through the box: 0x102
    ASSERT_THAT(OpensAndCloses(platform), ElementsAre("Open 0 -> 0x101", "Open 2 -> 0x102"));

    // B is gone, a new port came first, A moved behind C; the shown name of C changed.
    platform.devices = {u"New", u"C (2)", u"A"};
    platform.portNames = {"sys:new", "sys:c", "sys:a"};
    HudComboBox& box = *window->MidiDeviceComboBox;
    box.showPopup();
    EXPECT_TRUE(box.view()->isVisible());
    EXPECT_EQ(Items(box), (QStringList{"New", "C (2)", "A"}));
    EXPECT_EQ(box.ItemIndex(), 1);
    EXPECT_EQ(devices.DeviceIndex(), 1);
    EXPECT_TRUE(devices.DeviceOpen());
    EXPECT_EQ(devices.MidiOut()->DeviceHandle(1), 0x102u) << "still open, nothing reopened";
    EXPECT_EQ(devices.MidiOut()->DeviceHandle(2), 0x101u);
    EXPECT_THAT(OpensAndCloses(platform), ElementsAre("Open 0 -> 0x101", "Open 2 -> 0x102"));
    box.hidePopup();

    // The note sounding on A ends on A's handle, the next one goes to C where it is now.
    window->ButtonStopClick();
    const std::vector<std::string> log = platform.Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "ShortMsg 0x101 0x007F3C80"), log.end());
    PlayALongNote();
    EXPECT_EQ(platform.Log().back(), "ShortMsg 0x102 0x00403C90");

    // The chosen device goes: its handle is closed, device 0 is chosen, nothing was opened
    // through the box for it. The note sounding on C is let go with its port.
    platform.devices = {u"New", u"A"};
    platform.portNames = {"sys:new", "sys:a"};
    box.showPopup();
    EXPECT_EQ(Items(box), (QStringList{"New", "A"}));
    EXPECT_EQ(box.ItemIndex(), 0);
    EXPECT_EQ(devices.DeviceIndex(), 0);
    EXPECT_FALSE(devices.DeviceOpen());
    EXPECT_EQ(platform.Log().back(), "Close 0x102");
    box.hidePopup();
    window->ButtonStopClick();
    EXPECT_EQ(platform.CountOf(Op::ShortMsg), 3) << "no Note Off for a port that is gone";
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(messages.empty());
}

// Every device goes while the pattern plays: Play and Stop go from the window, so playing must stop
// before they do, or the chase would run on with no way to stop it.
TEST_F(DeviceChoice, WhenTheLastDeviceGoesWhilePlayingPlayingStopsBeforeStopIsHidden) {
    platform.AddDevice("A");
    Start();
    Show();
    PlayALongNote();
    ASSERT_EQ(window->Engine().PlayState, "Play");
    ASSERT_TRUE(window->Timer1->isActive());
    platform.devices.clear();
    window->MidiDeviceComboBox->showPopup();
    EXPECT_TRUE(window->ButtonStop->isHidden());
    EXPECT_TRUE(window->ButtonPlay->isHidden());
    EXPECT_EQ(window->Engine().PlayState, "Stop");
    EXPECT_FALSE(window->Timer1->isActive());
    EXPECT_FALSE(window->Engine().StepVoices[0].Sounding);
    EXPECT_TRUE(reports.empty());
}

// A start without devices hides Play and Stop; devices that appear later bring them back, and
// they hide again when every device has gone.
TEST_F(DeviceChoice, DevicesThatAppearAfterAStartWithoutAnyCanBePlayed) {
    Start();
    Show();
    ASSERT_THAT(messages, ElementsAre("No midi devices found, sorry"));
    ASSERT_TRUE(window->ButtonPlay->isHidden());
    HudComboBox& box = *window->MidiDeviceComboBox;

    platform.AddDevice("Late");
    box.showPopup();
    EXPECT_EQ(Items(box), (QStringList{"Late"}));
    EXPECT_EQ(box.ItemIndex(), 0);
    EXPECT_FALSE(window->ButtonPlay->isHidden());
    EXPECT_FALSE(window->ButtonStop->isHidden());
    box.hidePopup();
    PlayALongNote();
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64)));
    window->ButtonStopClick();

    platform.devices.clear();
    box.showPopup();
    EXPECT_EQ(box.count(), 0);
    EXPECT_FALSE(box.view()->isVisible()) << "an empty list does not open";
    EXPECT_TRUE(window->ButtonPlay->isHidden());
    EXPECT_TRUE(window->ButtonStop->isHidden());
    EXPECT_EQ(messages.size(), 1u) << "the message belongs to the start";
    EXPECT_TRUE(reports.empty());
}

// Each pick raises the handler once: a new entry, the same entry, by the list or the keyboard.
TEST(DeviceBoxControl, EveryPickOfTheUserRaisesChangedOnceAlsoOfTheSameEntry) {
    HudComboBox box(nullptr, 0);
    box.SetItems({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")});
    QSignalSpy changed(&box, &HudComboBox::Changed);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const auto pickInList = [&box](int row) {
        box.showPopup();
        const QRect entry = box.view()->visualRect(box.model()->index(row, 0));
        QTest::mouseClick(box.view()->viewport(), Qt::LeftButton, {}, entry.center());
    };
    pickInList(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(box.ItemIndex(), 2);
    pickInList(2);
    EXPECT_EQ(changed.count(), 2);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(box.ItemIndex(), 1);
    box.SetItemIndex(0);  // the program's own changes raise nothing
    box.SetItems({QStringLiteral("X")});
    EXPECT_EQ(changed.count(), 3);
    pickInList(0);
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(DeviceChoice, AFailingOpenSaysSoAndRefillsTheBoxWithNothingSelectedBackOnDeviceZero) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    Start();
    platform.Script(Op::Open, {kMidiAllocated});
    Pick(1);
    EXPECT_THAT(messages, ElementsAre("Error : The device is already in use."));
    EXPECT_TRUE(reports.empty()) << "the handler reports it itself";
    EXPECT_EQ(Items(*window->MidiDeviceComboBox), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(window->MidiDeviceComboBox->ItemIndex(), -1);
    EXPECT_EQ(window->MidiDeviceComboBox->SelectedText(), QString());
    EXPECT_EQ(devices.DeviceIndex(), 0);
    EXPECT_FALSE(devices.DeviceOpen());
    EXPECT_EQ(devices.MidiOut()->DeviceHandle(1), 0u);
    EXPECT_FALSE(window->ButtonPlay->isHidden());

    // The next note goes to device 0 and opens it.
    PlayALongNote();
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64)));
}

TEST_F(DeviceChoice, ARefusedCloseGoesToTheErrorReportAndKeepsTheChoiceAsItWas) {
    for (const char* name : {"A", "B", "C"}) {
        platform.AddDevice(name);
    }
    Start();
    Pick(2);
    platform.Script(Op::Close, {kMidiNotReady});
    Pick(1);
    EXPECT_THAT(reports, ElementsAre("The device is not ready."));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(devices.DeviceIndex(), 2);
    EXPECT_TRUE(devices.DeviceOpen());
    EXPECT_NE(devices.MidiOut()->DeviceHandle(2), 0u);
    EXPECT_EQ(window->MidiDeviceComboBox->ItemIndex(), 1) << "the box shows the new pick";
    EXPECT_EQ(platform.CountOf(Op::Open), 1);
}

// A note ends on the device it started on. Device 0 opened by playing stays open at a pick, and
// the note ends there at its time; a device opened through the box is closed at the next pick,
// so what sounds there ends there first.
TEST_F(DeviceChoice, ANoteSoundingWhenTheDeviceChangesEndsWhereItStarted) {
    for (const char* name : {"A", "B"}) {
        platform.AddDevice(name);
    }
    Start();
    PlayALongNote();
    Pick(1);
    window->ButtonStopClick();
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_TRUE(platform.SentTo(1).empty());

    PlayALongNote();  // on device 1, opened through the box
    Pick(0);
    EXPECT_THAT(platform.SentTo(1), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    const std::vector<std::string> log = platform.Log();
    const auto noteOff = std::find(log.begin(), log.end(), "ShortMsg 0x102 0x007F3C80");
    const auto close = std::find(log.begin(), log.end(), "Close 0x102");
    EXPECT_LT(noteOff, close) << "the Note Off comes before the close";
    window->ButtonStopClick();
    EXPECT_EQ(platform.SentTo(1).size(), 2u) << "nothing more for the closed device";
    EXPECT_TRUE(reports.empty());
}

// A device that refuses the Note Off must not keep the user on it: the pick goes through, the
// note is let go (it cannot be retried on a closed device), and the refusal is reported.
TEST_F(DeviceChoice, ARefusedNoteOffAtAPickIsReportedAndThePickGoesThrough) {
    for (const char* name : {"A", "B"}) {
        platform.AddDevice(name);
    }
    Start();
    // The box reports its first entry as picked (it shows it already).
    window->Guarded([this] { window->MidiDeviceComboBoxChange(); });
    PlayALongNote();
    platform.Script(Op::ShortMsg, {kMidiNotReady});
    Pick(1);
    EXPECT_THAT(reports, ElementsAre("The device is not ready."));
    EXPECT_EQ(devices.DeviceIndex(), 1);
    EXPECT_TRUE(devices.DeviceOpen());
    EXPECT_THAT(OpensAndCloses(platform),
                ElementsAre("Open 0 -> 0x101", "Close 0x101", "Open 1 -> 0x102"));
    window->ButtonStopClick();
    EXPECT_EQ(platform.CountOf(Op::Open), 2) << "device 0 is not opened again for the note";
}

// The message box runs its own loop: a tick can open the picked device meanwhile, and a
// terminating signal can end the program, which closes that device and releases the set.
TEST_F(DeviceChoice, TheProgramEndingWhileTheOpenErrorShowsLeavesNothingToRefill) {
    for (const char* name : {"A", "B"}) {
        platform.AddDevice(name);
    }
    Start();
    window->Controls().StepCheckBoxes[1]->setChecked(true);
    PlayALongNote();
    platform.Script(Op::Open, {kMidiAllocated});
    whileMessageShows = [this] {
        Tick();  // step 1 plays on the picked device, which opens now
        window->CloseButton1Click();
    };
    Pick(1);
    EXPECT_THAT(messages, ElementsAre("Error : The device is already in use."));
    // Each note ends on its own device.
    EXPECT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_THAT(platform.SentTo(1), ElementsAre(NoteOn(60, 64), NoteOff(60)));
    EXPECT_EQ(devices.MidiOut(), nullptr);
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_FALSE(window->ButtonPlay->isHidden()) << "no device was lost, the program ended";
    EXPECT_TRUE(reports.empty());
}

// The real plain message box, as the program shows it when nothing intercepts it.
TEST_F(DeviceChoice, TheMessageIsAPlainModalBoxCaptionedMidiTronkelShownBeforeTheWindow) {
    WindowServices services = Services();
    services.ShowMessage = nullptr;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons;
    bool windowCreated = true;
    int boxes = 0;
    // The box runs its own loop; this runs inside it and dismisses it.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        ++boxes;
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->standardButtons();
        windowCreated = window != nullptr;
        box->button(QMessageBox::Ok)->click();
    });
    window = std::make_unique<TMidiTronkel>(std::move(services));
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(caption, QStringLiteral("Midi Tronkel"));
    EXPECT_EQ(text, QStringLiteral("No midi devices found, sorry"));
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_FALSE(windowCreated) << "shown while the window was still being created";
}

// --- The box itself as the device list uses it.

TEST(DeviceBoxControl, TheFirstFillingsClearingOfAnEmptyBoxKeepsTheDesignedIndex) {
    HudComboBox box(nullptr, 0);
    QSignalSpy changed(&box, &HudComboBox::Changed);
    box.ClearItems();
    box.AddItem(QStringLiteral("A"));
    box.AddItem(QStringLiteral("B"));
    EXPECT_EQ(box.ItemIndex(), 0);
    EXPECT_EQ(box.SelectedText(), QStringLiteral("A"));
    EXPECT_EQ(changed.count(), 0);
}

TEST(DeviceBoxControl, RefillingClosesAnOpenDropDownAndRaisesNoChange) {
    HudComboBox box(nullptr, 0);
    box.SetItems({QStringLiteral("A"), QStringLiteral("B")});
    QWidget buttons;
    auto* play = new ImageView(&buttons);
    auto* stop = new ImageView(&buttons);
    std::vector<std::string> shown;
    WindowDeviceBox deviceBox(box, *play, *stop,
                              [&](const std::string& text) { shown.push_back(text); });
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    box.showPopup();
    ASSERT_TRUE(box.view()->isVisible());
    QSignalSpy changed(&box, &HudComboBox::Changed);
    deviceBox.ClearItems();
    deviceBox.ClearDropDown();
    deviceBox.AppendItem("C");
    EXPECT_FALSE(box.view()->isVisible());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(deviceBox.SelectedIndex(), -1);

    deviceBox.HidePlayButton();
    EXPECT_TRUE(play->isHidden());
    EXPECT_FALSE(stop->isHidden());
    deviceBox.HideStopButton();
    EXPECT_TRUE(stop->isHidden());
    deviceBox.ShowMessage("hello");
    EXPECT_THAT(shown, ElementsAre("hello"));
}

}  // namespace
}  // namespace mt::test
