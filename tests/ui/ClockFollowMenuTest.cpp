// "Follow MIDI Clock" in the panel's context menu: off by default, remembered, exclusive with
// "Follow JACK Transport"; while the clock leads the BPM box shows its tempo and takes no typing,
// and Play and Stop act on the program, not on the clock. The clock's messages are handed to the
// window as its input reading hands them on; the real input is in the end-to-end tests.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "midi/MidiListener.h"
#include "sequencer/ClockFollower.h"
#include "sequencer/TransportFollower.h"
#include "settings/DesignedSettings.h"
#include "settings/MemoryRegistryStore.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/RecordingSender.h"
#include "tests/ui/ProgramFixture.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt::test {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr int kPatienceMs = 10000;

class ClockFollowMenu : public ::testing::Test {
  protected:
    std::unique_ptr<TMidiTronkel> MakeWindow(bool withTransport = true) {
        WindowServices services{sender, clock};
        services.ReportError = [this](const std::string& message) { reports.push_back(message); };
        services.SettingsStore = store;
        services.SharedTransport = withTransport ? &transport : nullptr;
        return std::make_unique<TMidiTronkel>(std::move(services));
    }
    std::int32_t Stored(const char* name) {
        return CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, name, -1);
    }
    void Store(const char* name, int value) {
        CreateEasyRegistry1(store)->WriteSetting(kSettingsSection, name, value);
    }
    // The clock's messages as they arrive now, `pulses` Timing Clocks at bpm after `status`
    // (0: none), each stamped a pulse after the one before.
    void Clock(TMidiTronkel& window, std::uint8_t status, int pulses, double bpm) {
        const DueTime pulse(static_cast<std::int64_t>(60e9 / (bpm * 24)));
        MidiInputMessage message;
        if (status != 0) {
            message.Status = status;
            message.Arrival = arrival;
            window.MidiInputReceived(message);
        }
        for (int k = 0; k < pulses; ++k) {
            arrival += pulse;
            message.Status = kTimingClockStatus;
            message.Arrival = arrival;
            window.MidiInputReceived(message);
        }
    }
    std::size_t NotesOn() const {
        return static_cast<std::size_t>(
            std::count_if(sender.sent.begin(), sender.sent.end(),
                          [](const SentMessage& m) { return m.status == kNoteOnStatus; }));
    }

    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    RecordingSender sender;
    FakeClock clock;
    FakeTransport transport;
    std::vector<std::string> reports;
    DueTime arrival = SteadyDueClock().Now();
};

TEST_F(ClockFollowMenu, OffByDefaultBesideTheOtherSwitchesAndRemembered) {
    for (const bool withTransport : {true, false}) {
        SCOPED_TRACE(withTransport ? "with a shared transport" : "without one");
        store = std::make_shared<MemoryRegistryStore>();
        auto window = MakeWindow(withTransport);
        QAction* action = window->FollowMidiClockAction;
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QStringLiteral("Follow MIDI Clock"));
        EXPECT_TRUE(action->isCheckable());
        const QList<QAction*> menu = window->PanelMenu->actions();
        const QAction* before =
            withTransport ? window->JackTempoMasterAction : window->SendMidiClockAction;
        EXPECT_EQ(menu.indexOf(action), menu.indexOf(before) + 1) << "beside the sync switches";
        EXPECT_FALSE(action->isChecked());
        EXPECT_FALSE(window->Playing().MidiClockFollower().Enabled());
        EXPECT_EQ(Stored(kSettingFollowMidiClock), -1) << "nothing written before a toggle";

        action->trigger();
        EXPECT_TRUE(action->isChecked());
        EXPECT_TRUE(window->Playing().MidiClockFollower().Enabled());
        EXPECT_EQ(Stored(kSettingFollowMidiClock), 1);

        window = MakeWindow(withTransport);  // the next run
        EXPECT_TRUE(window->FollowMidiClockAction->isChecked());
        EXPECT_TRUE(window->Playing().MidiClockFollower().Enabled());
        window->FollowMidiClockAction->trigger();
        EXPECT_FALSE(window->Playing().MidiClockFollower().Enabled());
        EXPECT_EQ(Stored(kSettingFollowMidiClock), 0);
        window = MakeWindow(withTransport);
        EXPECT_FALSE(window->FollowMidiClockAction->isChecked());
        EXPECT_TRUE(reports.empty());
    }
}

// Two leaders cannot both play the program: turning one on turns the other off, and that is
// remembered too.
TEST_F(ClockFollowMenu, ExclusiveWithFollowJackTransport) {
    auto window = MakeWindow();
    window->FollowJackTransportAction->trigger();
    ASSERT_TRUE(window->Playing().Follower()->Enabled());

    window->FollowMidiClockAction->trigger();
    EXPECT_TRUE(window->Playing().MidiClockFollower().Enabled());
    EXPECT_FALSE(window->FollowJackTransportAction->isChecked());
    EXPECT_FALSE(window->Playing().Follower()->Enabled());
    EXPECT_FALSE(transport.watching);
    EXPECT_FALSE(window->SyncTimer->isActive());
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 0);
    EXPECT_EQ(Stored(kSettingFollowMidiClock), 1);

    window->FollowJackTransportAction->trigger();
    EXPECT_TRUE(window->Playing().Follower()->Enabled());
    EXPECT_FALSE(window->FollowMidiClockAction->isChecked());
    EXPECT_FALSE(window->Playing().MidiClockFollower().Enabled());
    EXPECT_FALSE(window->SpinBox1->ReadOnly());
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 1);
    EXPECT_EQ(Stored(kSettingFollowMidiClock), 0);

    // Both stored on (a settings file edited by hand): one of them is on at start, the clock.
    Store(kSettingFollowMidiClock, 1);
    window = MakeWindow();
    EXPECT_TRUE(window->Playing().MidiClockFollower().Enabled());
    EXPECT_FALSE(window->Playing().Follower()->Enabled());
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 0);
    EXPECT_TRUE(reports.empty());
}

// While the clock leads, the box shows its tempo to a tenth and nothing the user does there
// changes it; off again, the program plays alone at the tempo last shown.
TEST_F(ClockFollowMenu, TheBpmBoxShowsTheClocksTempoAndTakesNoTypingWhileFollowing) {
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->FollowMidiClockAction->trigger();
    HudSpinBox& box = *window->SpinBox1;
    EXPECT_TRUE(box.ReadOnly());
    Clock(*window, 0, 30, 97.3);
    EXPECT_EQ(box.Text(), QStringLiteral("97.3"));
    EXPECT_FLOAT_EQ(box.Value(), 97.3f);

    box.Editor()->setFocus(Qt::MouseFocusReason);
    box.Editor()->selectAll();
    QTest::keyClicks(box.Editor(), QStringLiteral("120"));
    QTest::keyClick(box.Editor(), Qt::Key_Return);
    QTest::keyClick(box.Editor(), Qt::Key_Up);
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.UpArrowRect().center());
    const QPointF at = box.rect().center();
    QWheelEvent wheel(at, box.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&box, &wheel);
    window->RoundButton1Click();  // a tap
    EXPECT_FLOAT_EQ(box.Value(), 97.3f) << "typing, keys, arrows, wheel and taps do nothing";
    EXPECT_EQ(box.Text(), QStringLiteral("97.3"));
    EXPECT_FALSE(box.Editing());

    Clock(*window, 0, 48, 143);  // the box averages two beats
    EXPECT_EQ(box.Text(), QStringLiteral("143.0"));

    window->FollowMidiClockAction->trigger();
    EXPECT_FALSE(box.ReadOnly());
    EXPECT_EQ(box.Text(), QStringLiteral("143"));
    EXPECT_EQ(window->Timer1->interval(), 105) << "the program alone plays at the shown tempo";
    QTest::keyClick(box.Editor(), Qt::Key_Up);
    EXPECT_FLOAT_EQ(box.Value(), 144.0f);
}

// As JACK's timebase master the program gives the other programs the tempo it follows.
TEST_F(ClockFollowMenu, AsJackTempoMasterTheClocksTempoGoesToTheTransport) {
    auto window = MakeWindow();
    window->JackTempoMasterAction->trigger();
    ASSERT_TRUE(transport.master);
    window->FollowMidiClockAction->trigger();
    Clock(*window, 0, 30, 133.5);
    EXPECT_NEAR(transport.tempo.BeatsPerMinute, 133.5, 0.01);
    EXPECT_TRUE(window->JackTempoMasterAction->isChecked()) << "leading and following the clock";
}

// The clock leads: the program's timer stays off, Stop silences the program until Play or the
// clock's next Start, Play joins a running clock at its next step, and a clock that stops
// arriving stops playing by itself.
TEST_F(ClockFollowMenu, PlayAndStopActOnTheProgramWhileTheClockLeads) {
    auto window = MakeWindow();
    ControlRec& controls = window->Controls();
    for (int step = 0; step < kStepCount; ++step) {
        controls.StepCheckBoxes[step]->setChecked(true);
    }
    window->FollowMidiClockAction->trigger();
    Clock(*window, kClockStartStatus, 12, 300);
    EXPECT_EQ(window->Engine().PlayState, kPlayStatePlay);
    EXPECT_EQ(NotesOn(), 2u);
    EXPECT_FALSE(window->Ticker().Enabled()) << "the clock plays the program, not the timer";

    window->ButtonStopClick();
    EXPECT_NE(window->Engine().PlayState, kPlayStatePlay);
    Clock(*window, 0, 12, 300);
    EXPECT_EQ(NotesOn(), 2u) << "silent while stopped";
    window->ButtonPlayClick();
    Clock(*window, 0, 12, 300);
    EXPECT_EQ(NotesOn(), 4u) << "Play joins the clock";
    EXPECT_FALSE(window->Ticker().Enabled());

    // The clock stops arriving: two beats at 300 BPM after its last pulse, playing stops.
    EXPECT_TRUE(window->SyncTimer->isActive());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->Engine().PlayState != kPlayStatePlay; }, kPatienceMs));
    EXPECT_FALSE(window->Playing().MidiClockFollower().ClockRunning());
    for (const StepVoice& voice : window->Engine().StepVoices) {
        EXPECT_FALSE(voice.Sounding);
    }
    EXPECT_TRUE(reports.empty());
}

// The whole way in, on the fake platform: a drum machine's clock chosen under "MIDI Input" plays
// the program through the router, and the switch on without an input says where to choose one.
class ClockFollowInput : public ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        platform.AddDevice("Synth");
        platform.AddSource("Drum machine:clock");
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
    std::size_t NotesOn() const {
        const std::vector<std::uint32_t> sent = platform.SentTo(0);
        return static_cast<std::size_t>(std::count_if(
            sent.begin(), sent.end(), [](auto word) { return (word & 0xF0) == kNoteOnStatus; }));
    }
    void Send(std::uint8_t status, int count = 1) {
        for (int k = 0; k < count; ++k) {
            at += DueTime(10'000'000);
            ASSERT_TRUE(platform.Inject("Drum machine:clock", {status}, at));
        }
        window->InputWake();
    }

    std::unique_ptr<MidiListener> listener;
    DueTime at = SteadyDueClock().Now();
};

TEST_F(ClockFollowInput, TheChosenInputsClockPlaysTheProgram) {
    for (int step = 0; step < kStepCount; ++step) {
        window->Controls().StepCheckBoxes[step]->setChecked(true);
    }
    window->FollowMidiClockAction->trigger();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "Follow MIDI Clock listens to the MIDI input: choose one under \"MIDI Input\" in "
              "the panel's menu.");
    EXPECT_TRUE(window->Playing().MidiClockFollower().Enabled())
        << "on all the same, for when one is";

    window->ChooseMidiInput("Drum machine:clock");
    ASSERT_TRUE(listener->Open());
    Send(kClockStartStatus);
    Send(kTimingClockStatus, 13);
    EXPECT_EQ(NotesOn(), 3u) << "steps on pulses 0, 6 and 12";
    EXPECT_EQ(window->Engine().PlayState, kPlayStatePlay);
    Send(kClockStopStatus);
    EXPECT_NE(window->Engine().PlayState, kPlayStatePlay);
    Send(kTimingClockStatus, 12);
    EXPECT_EQ(NotesOn(), 3u);
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace mt::test
