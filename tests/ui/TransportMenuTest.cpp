// "Follow JACK Transport" and "JACK Tempo Master" in the panel's context menu: off by default,
// each remembered on its own, a switch that cannot be on stays off and says why once, and what
// the window then hands the transport (Play and Stop, our tempo and measure). The transport is
// one the test holds; the real one is in the end-to-end tests.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/ClockFollower.h"
#include "sequencer/TransportFollower.h"
#include "settings/DesignedSettings.h"
#include "settings/MemoryRegistryStore.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FakeTransport.h"
#include "tests/support/RecordingSender.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt::test {
namespace {

class TransportMenu : public ::testing::Test {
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

    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    RecordingSender sender;
    FakeClock clock;
    FakeTransport transport;
    std::vector<std::string> reports;
};

TEST_F(TransportMenu, TwoSwitchesBesideTheClockOffByDefaultAndEachRememberedOnItsOwn) {
    auto window = MakeWindow();
    struct Switch {
        QAction* action;
        const char* text;
        const char* setting;
    };
    const Switch switches[] = {
        {window->FollowJackTransportAction, "Follow JACK Transport", kSettingFollowJackTransport},
        {window->JackTempoMasterAction, "JACK Tempo Master", kSettingJackTempoMaster},
    };
    const QList<QAction*> menu = window->PanelMenu->actions();
    const auto clock = menu.indexOf(window->SendMidiClockAction);
    for (std::size_t i = 0; i < 2; ++i) {
        const Switch& s = switches[i];
        SCOPED_TRACE(s.text);
        ASSERT_NE(s.action, nullptr);
        EXPECT_EQ(s.action->text(), QString::fromLatin1(s.text));
        EXPECT_TRUE(s.action->isCheckable());
        EXPECT_EQ(menu.indexOf(s.action), clock + 1 + static_cast<int>(i)) << "beside the clock";
        EXPECT_FALSE(s.action->isChecked());
        EXPECT_EQ(Stored(s.setting), -1) << "nothing is written before the user toggles it";
    }
    EXPECT_FALSE(window->Playing().Follower()->Enabled());
    EXPECT_FALSE(transport.watching);
    EXPECT_FALSE(transport.master);

    window->FollowJackTransportAction->trigger();
    EXPECT_TRUE(window->FollowJackTransportAction->isChecked());
    EXPECT_TRUE(window->Playing().Follower()->Enabled());
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 1);
    EXPECT_EQ(Stored(kSettingJackTempoMaster), -1) << "each on its own";

    window = MakeWindow();  // the next run
    EXPECT_TRUE(window->FollowJackTransportAction->isChecked());
    EXPECT_TRUE(window->Playing().Follower()->Enabled());
    EXPECT_FALSE(window->JackTempoMasterAction->isChecked());
    window->JackTempoMasterAction->trigger();
    EXPECT_TRUE(transport.master);
    EXPECT_EQ(Stored(kSettingJackTempoMaster), 1);
    window->FollowJackTransportAction->trigger();
    EXPECT_FALSE(window->Playing().Follower()->Enabled());
    EXPECT_FALSE(transport.watching);
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 0);

    transport.master = false;
    window = MakeWindow();
    EXPECT_FALSE(window->FollowJackTransportAction->isChecked());
    EXPECT_TRUE(window->JackTempoMasterAction->isChecked());
    EXPECT_TRUE(transport.master);
    window->JackTempoMasterAction->trigger();
    EXPECT_FALSE(transport.master);
    EXPECT_EQ(Stored(kSettingJackTempoMaster), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(TransportMenu, WhereTheSystemHasNoTransportTheSwitchesAreNotOffered) {
    auto window = MakeWindow(false);
    EXPECT_FALSE(window->PanelMenu->actions().contains(window->FollowJackTransportAction));
    EXPECT_FALSE(window->PanelMenu->actions().contains(window->JackTempoMasterAction));
    EXPECT_EQ(window->Playing().Follower(), nullptr);
}

// No JACK server: the switch stays off and says why, once for each time it is asked; stored on
// from an earlier run, it says so once at start-up.
TEST_F(TransportMenu, WithNoServerASwitchStaysOffAndSaysWhyOnce) {
    transport.reachable = false;
    auto window = MakeWindow();
    window->FollowJackTransportAction->trigger();
    EXPECT_FALSE(window->FollowJackTransportAction->isChecked());
    EXPECT_FALSE(window->Playing().Follower()->Enabled());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Follow JACK Transport is off: No JACK server is running.");
    EXPECT_EQ(Stored(kSettingFollowJackTransport), 0);

    window->JackTempoMasterAction->trigger();
    EXPECT_FALSE(window->JackTempoMasterAction->isChecked());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "JACK Tempo Master is off: No JACK server is running.");
    EXPECT_EQ(Stored(kSettingJackTempoMaster), 0);

    reports.clear();
    Store(kSettingFollowJackTransport, 1);
    Store(kSettingJackTempoMaster, 1);
    window = MakeWindow();
    EXPECT_FALSE(window->FollowJackTransportAction->isChecked());
    EXPECT_FALSE(window->JackTempoMasterAction->isChecked());
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "JACK Tempo Master is off: No JACK server is running.",
                           "Follow JACK Transport is off: No JACK server is running."}));
}

// Another program leads: at the first ask the switch stays off and says so; asked again, the
// program takes its place. At start-up it never takes another's place.
TEST_F(TransportMenu, TheMastersPlaceIsTakenOnlyWhenTheUserAsksAgain) {
    transport.otherMaster = true;
    auto window = MakeWindow();
    window->JackTempoMasterAction->trigger();
    EXPECT_FALSE(window->JackTempoMasterAction->isChecked());
    EXPECT_FALSE(transport.master);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "JACK Tempo Master is off: Another program is the JACK timebase master. Choose "
              "\"JACK Tempo Master\" again to take its place.");
    window->JackTempoMasterAction->trigger();
    EXPECT_TRUE(window->JackTempoMasterAction->isChecked());
    EXPECT_TRUE(transport.master);
    EXPECT_EQ(Stored(kSettingJackTempoMaster), 1);

    transport.master = false;
    transport.otherMaster = true;
    reports.clear();
    window = MakeWindow();
    EXPECT_FALSE(window->JackTempoMasterAction->isChecked());
    EXPECT_FALSE(transport.master);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(TransportMenu, FollowingPlayAndStopAreTheTransportsAndTheTimerStaysOff) {
    auto window = MakeWindow();
    window->FollowJackTransportAction->trigger();
    ASSERT_TRUE(window->Playing().Follower()->Enabled());
    EXPECT_FALSE(window->Ticker().Enabled()) << "the transport plays the program, not the timer";
    EXPECT_TRUE(window->SyncTimer->isActive()) << "it wakes to look at the transport";
    window->ButtonPlayClick();
    EXPECT_EQ(transport.starts, 1);
    EXPECT_NE(window->Engine().PlayState, kPlayStatePlay) << "playing waits for the transport";
    EXPECT_FALSE(window->Ticker().Enabled());
    window->ButtonStopClick();
    EXPECT_EQ(transport.stops, 1);

    // Off again: Play is the program's own.
    window->FollowJackTransportAction->trigger();
    EXPECT_FALSE(window->SyncTimer->isActive());
    window->ButtonPlayClick();
    EXPECT_EQ(transport.starts, 1);
    EXPECT_EQ(window->Engine().PlayState, kPlayStatePlay);
    EXPECT_TRUE(window->Ticker().Enabled());
    window->ButtonStopClick();
    EXPECT_TRUE(reports.empty());
}

// The JACK server goes while the program follows its transport: playing stops, every note ends,
// and the window says so once; the switch stays on, for when a server answers again.
TEST_F(TransportMenu, FollowingAServerThatGoesStopsPlayingEndsEveryNoteAndSaysSoOnce) {
    auto window = MakeWindow();
    for (int step = 0; step < kStepCount; ++step) {
        window->Controls().StepCheckBoxes[step]->setChecked(true);
    }
    window->FollowJackTransportAction->trigger();
    ASSERT_TRUE(window->Playing().Follower()->Enabled());
    transport.rolling = true;
    transport.Cycle();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->Engine().PlayState == kPlayStatePlay; }, 20'000));
    // The first step plays once the transport is seen to have rolled on past it.
    transport.Cycle();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sender.sent.empty(); }, 20'000));
    transport.reachable = false;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->Engine().PlayState != kPlayStatePlay; }, 20'000));
    const auto count = [this](std::uint8_t status) {
        return std::count_if(sender.sent.begin(), sender.sent.end(),
                             [status](const SentMessage& m) { return m.status == status; });
    };
    EXPECT_GT(count(0x90), 0);
    EXPECT_EQ(count(0x80), count(0x90)) << "every note ended";
    QTest::qWait(100);  // ten more looks at the transport
    EXPECT_EQ(reports, std::vector<std::string>{"Playing stopped: the JACK server has stopped."});
    EXPECT_TRUE(window->FollowJackTransportAction->isChecked());
}

TEST_F(TransportMenu, AsMasterOurTempoAndMeasureGoToTheTransport) {
    auto window = MakeWindow();
    window->JackTempoMasterAction->trigger();
    ASSERT_TRUE(transport.master);
    EXPECT_EQ(transport.tempo.BeatsPerMinute, 90);
    EXPECT_EQ(transport.tempo.BeatsPerBar, 4);
    window->SpinBox1->SetValue(133.0f);
    window->SpinBox1Change();
    EXPECT_EQ(transport.tempo.BeatsPerMinute, 133);
    window->MeasureSelectionComboBox->SetItemIndex(1);
    window->MeasureSelectionComboBoxChange();
    EXPECT_EQ(transport.tempo.BeatsPerBar, 3);
    EXPECT_EQ(transport.tempo.BeatsPerMinute, 133);
}

}  // namespace
}  // namespace mt::test
