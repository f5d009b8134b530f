// The window's MIDI input: the "MIDI Input" submenu of the panel's menu, the choice remembered
// and opened at start, a source that goes and comes back, and MIDI learn on Play, Stop and Tap
// BPM. The listener, the device set and the settings are the real ones; the MIDI platform is the
// scriptable fake, whose Inject delivers as a receiving thread would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include "midi/MidiListener.h"
#include "tests/ui/ProgramFixture.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Remote = TMidiTronkel::Remote;

class MidiInput : public ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        platform.AddDevice("Synth");
        platform.AddSource("Pads:out");
        platform.AddSource("Drum machine:clock");
    }

    void StartWithInput() {
        listener = std::make_unique<MidiListener>(platform, [this] { return clock.now; });
        WindowServices services = Services();
        services.Input = listener.get();
        window = std::make_unique<TMidiTronkel>(std::move(services));
        window->Timer1->setInterval(kFarAway);
    }

    void TearDown() override {
        window.reset();
        listener.reset();
    }

    // The submenu's entries as it shows them when it opens, the checked one marked "*".
    QStringList MenuEntries() {
        emit window->MidiInputMenu->aboutToShow();
        QStringList entries;
        for (QAction* action : window->MidiInputMenu->actions()) {
            entries << (action->isChecked() ? "*" : "") + action->text();
        }
        return entries;
    }

    void PickInMenu(const QString& text) {
        emit window->MidiInputMenu->aboutToShow();
        for (QAction* action : window->MidiInputMenu->actions()) {
            if (action->text() == text) {
                action->trigger();
                return;
            }
        }
        ADD_FAILURE() << text.toStdString() << " is not in the menu";
    }

    std::optional<std::string> StoredText(const char* name) {
        return ReadSettingText(*store, name);
    }

    // A message from the pads arriving at ms on the tick clock, then the window woken for it.
    void Hit(std::vector<std::uint8_t> bytes, std::int64_t ms, const char* source = "Pads:out") {
        ASSERT_TRUE(platform.Inject(source, std::move(bytes), DueTime(ms * 1'000'000)));
        window->InputWake();
    }

    // Right-clicks the control and picks the entry of its menu.
    void RightClickAndPick(QWidget* control, QAction* entry) {
        QTimer::singleShot(0, [entry] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            menu->setActiveAction(entry);
            QTest::keyClick(menu, Qt::Key_Return);
        });
        emit control->customContextMenuRequested(QPoint(10, 10));
    }

    std::vector<std::uint32_t> ControlChanges() {
        std::vector<std::uint32_t> found;
        for (const std::uint32_t word : platform.SentTo(0)) {
            if ((word & 0xF0) == 0xB0) {
                found.push_back(word);
            }
        }
        return found;
    }

    std::unique_ptr<MidiListener> listener;
};

TEST_F(MidiInput, TheSubmenuListsTheSourcesAsTheyAreWhenItOpensAndNoneIsTheDefault) {
    StartWithInput();
    ASSERT_NE(window->MidiInputMenu, nullptr);
    EXPECT_EQ(window->MidiInputMenu->title(), QStringLiteral("MIDI Input"));
    EXPECT_TRUE(window->PanelMenu->actions().contains(window->MidiInputMenu->menuAction()));
    EXPECT_EQ(MenuEntries(), (QStringList{"*None", "Pads:out", "Drum machine:clock"}));
    platform.AddSource("Keys:out");
    platform.RemoveSource("Pads:out");
    EXPECT_EQ(MenuEntries(), (QStringList{"*None", "Drum machine:clock", "Keys:out"}));
    // While None is chosen nothing is opened, and the input is never looked at.
    EXPECT_THAT(platform.inLog, IsEmpty());
    EXPECT_FALSE(window->InputTimer->isActive());
}

TEST_F(MidiInput, TheChoiceIsRememberedAndOpenedAgainAtStart) {
    StartWithInput();
    PickInMenu("Drum machine:clock");
    EXPECT_EQ(StoredText(kSettingMidiInput), "Drum machine:clock");
    EXPECT_EQ(MenuEntries(), (QStringList{"None", "Pads:out", "*Drum machine:clock"}));
    EXPECT_TRUE(window->InputTimer->isActive());
    window.reset();
    listener.reset();
    EXPECT_THAT(platform.OpenInputs(), IsEmpty());

    StartWithInput();
    EXPECT_THAT(platform.OpenInputs(), ElementsAre("Drum machine:clock"));
    PickInMenu("None");
    EXPECT_EQ(StoredText(kSettingMidiInput), "");
    EXPECT_THAT(platform.OpenInputs(), IsEmpty());
    EXPECT_FALSE(window->InputTimer->isActive());
    EXPECT_TRUE(reports.empty());
}

// As with the outputs: said once when it goes, opened again without a word when it returns; the
// menu keeps showing the choice meanwhile.
TEST_F(MidiInput, ASourceThatGoesIsReportedOnceAndOpenedAgainWhenItReturns) {
    StartWithInput();
    PickInMenu("Pads:out");
    platform.RemoveSource("Pads:out");
    for (int second = 1; second <= 4; ++second) {
        clock.now += MidiListener::kCheckIntervalMs;
        window->InputWake();
    }
    EXPECT_THAT(reports, ElementsAre("The MIDI input \"Pads:out\" has gone away; it is opened "
                                     "again when it returns."));
    EXPECT_EQ(MenuEntries(), (QStringList{"None", "Drum machine:clock", "*Pads:out"}));
    platform.AddSource("Pads:out");
    clock.now += MidiListener::kCheckIntervalMs;
    window->InputWake();
    EXPECT_THAT(platform.OpenInputs(), ElementsAre("Pads:out"));
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(MidiInput, LearnBindsTheNextPressShowsItInTheToolTipAndForgetRemovesIt) {
    StartWithInput();
    PickInMenu("Pads:out");
    RightClickAndPick(window->ButtonPlay, window->LearnMidiControlAction);
    ASSERT_EQ(window->Learning(), Remote::Play);
    EXPECT_EQ(window->ButtonPlay->toolTip(),
              QStringLiteral("Playback (MIDI: press a pad, key or button to bind it)"));
    // Releases, the clock and others bind nothing.
    Hit({0x89, 36, 64}, 10);
    Hit({0x99, 36, 0}, 11);
    Hit({0xB0, 20, 0}, 12);
    Hit({0xF8}, 13);
    EXPECT_EQ(window->Learning(), Remote::Play);
    Hit({0x99, 36, 100}, 20);
    EXPECT_EQ(window->Learning(), std::nullopt);
    EXPECT_EQ(window->Binding(Remote::Play), (RemoteBinding{0x99, 36}));
    EXPECT_EQ(window->ButtonPlay->toolTip(),
              QStringLiteral("Playback (MIDI: Note 36, channel 10)"));
    EXPECT_EQ(StoredText(kSettingRemotePlay), "Note 10 36");
    EXPECT_NE(window->Engine().PlayState, "Play") << "the press that binds does not click";

    // A bound press is a click; its release, another pad, another channel are not.
    Hit({0x89, 36, 0}, 30);
    Hit({0x99, 37, 100}, 31);
    Hit({0x98, 36, 100}, 32);
    EXPECT_NE(window->Engine().PlayState, "Play");
    Hit({0x99, 36, 90}, 40);
    EXPECT_EQ(window->Engine().PlayState, "Play");

    // Remembered for the next run.
    window->ButtonStopClick();
    window.reset();
    listener.reset();
    StartWithInput();
    EXPECT_EQ(window->ButtonPlay->toolTip(),
              QStringLiteral("Playback (MIDI: Note 36, channel 10)"));
    Hit({0x99, 36, 90}, 50);
    EXPECT_EQ(window->Engine().PlayState, "Play");
    window->ButtonStopClick();

    RightClickAndPick(window->ButtonPlay, window->ForgetMidiControlAction);
    EXPECT_EQ(window->Binding(Remote::Play), std::nullopt);
    EXPECT_EQ(window->ButtonPlay->toolTip(), QStringLiteral("Playback"));
    EXPECT_EQ(StoredText(kSettingRemotePlay), "");
    Hit({0x99, 36, 90}, 60);
    EXPECT_EQ(window->Engine().PlayState, "Stop");
}

// One pad, one control: binding a pad to Stop takes it from Play.
TEST_F(MidiInput, APadBoundAgainLeavesTheControlItWasBoundTo) {
    StartWithInput();
    PickInMenu("Pads:out");
    window->LearnMidiControl(Remote::Play);
    Hit({0xB0, 20, 127}, 10);
    window->LearnMidiControl(Remote::Stop);
    Hit({0xB0, 20, 127}, 20);
    EXPECT_EQ(window->Binding(Remote::Play), std::nullopt);
    EXPECT_EQ(window->Binding(Remote::Stop), (RemoteBinding{0xB0, 20}));
    EXPECT_EQ(window->ButtonStop->toolTip(),
              QStringLiteral("Stop playback (MIDI: CC 20, channel 1)"));
    EXPECT_EQ(window->ButtonPlay->toolTip(), QStringLiteral("Playback"));
}

// A pad taps by the time its message arrived, not by when the window got to it: hits 300 ms
// apart that are all handled at one moment still give 200 BPM.
TEST_F(MidiInput, ABoundTapTapsAtEachMessagesArrivalTime) {
    StartWithInput();
    PickInMenu("Pads:out");
    window->LearnMidiControl(Remote::TapBpm);
    Hit({0x99, 38, 100}, 500);
    EXPECT_EQ(window->RoundButton1->toolTip(),
              QStringLiteral("Tap to change BPM (MIDI: Note 38, channel 10)"));
    clock.now = 100'000;
    for (int hit = 0; hit < 8; ++hit) {
        ASSERT_TRUE(platform.Inject("Pads:out", {0x99, 38, 100},
                                    DueTime((clock.now + 300 * hit) * 1'000'000)));
    }
    clock.now += 5000;  // the window wakes long after
    window->InputWake();
    EXPECT_EQ(window->SpinBox1->Value(), 200.0f);
    EXPECT_EQ(window->Timer1->interval(), 75);  // a sixteenth at 200 BPM
}

// Stop twice within half a second, clicked or bound: every sounding note ends, and All Notes Off
// goes to all 16 channels of the chosen device.
TEST_F(MidiInput, StopTwiceWithinHalfASecondIsAPanic) {
    const std::vector<std::uint32_t> allNotesOff = [] {
        std::vector<std::uint32_t> words;
        for (std::uint32_t channel = 0; channel < 16; ++channel) {
            words.push_back(0xB0u | channel | (123u << 8));
        }
        return words;
    }();
    struct Case {
        const char* how;
        std::int64_t apartMs;
        bool bound;
        bool panic;
    };
    const Case cases[] = {
        {"clicked 200 ms apart", 200, false, true},  {"clicked 500 ms apart", 500, false, true},
        {"clicked 501 ms apart", 501, false, false}, {"bound, 300 ms apart", 300, true, true},
        {"bound, 900 ms apart", 900, true, false},
    };
    for (const Case& c : cases) {
        platform.calls.clear();
        StartWithInput();
        PickInMenu("Pads:out");
        window->LearnMidiControl(Remote::Stop);
        Hit({0x99, 40, 100}, clock.now);
        PlayALongNote();
        ASSERT_THAT(platform.SentTo(0), ElementsAre(NoteOn(60, 64))) << c.how;
        for (int press = 0; press < 2; ++press) {
            clock.now += press == 0 ? 10'000 : c.apartMs;
            if (c.bound) {
                Hit({0x99, 40, 100}, clock.now);
            } else {
                window->ButtonStop->Clicked();
            }
        }
        EXPECT_EQ(window->Engine().PlayState, "Stop") << c.how;
        EXPECT_EQ(platform.SentTo(0).at(1), NoteOff(60)) << c.how;
        EXPECT_EQ(ControlChanges(), c.panic ? allNotesOff : std::vector<std::uint32_t>{}) << c.how;
        EXPECT_TRUE(reports.empty()) << c.how;
        window.reset();
        listener.reset();
    }
}

// A window given no input offers neither the submenu nor learning; with the input at None the
// controls' right click offers learning but nothing is opened.
TEST_F(MidiInput, WithoutAnInputNothingIsOffered) {
    Start();
    EXPECT_EQ(window->MidiInputMenu, nullptr);
    EXPECT_EQ(window->RemoteMenu, nullptr);
    EXPECT_EQ(window->ButtonPlay->contextMenuPolicy(), Qt::DefaultContextMenu);
    EXPECT_EQ(window->ButtonPlay->toolTip(), QStringLiteral("Playback"));
    EXPECT_THAT(platform.inLog, IsEmpty());
}

}  // namespace
}  // namespace mt::test
