// "Ableton Link" in the panel's context menu, on a fake session: off by default (nothing of Link
// runs), remembered, exclusive with the other leaders; while on, the peers show beside the device
// box and in the BPM box's tool tip, a peer's tempo shows to a tenth, and Play and Stop start and
// stop the session. The real session is in the end-to-end test, inside a network namespace.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/ClockFollower.h"
#include "settings/DesignedSettings.h"
#include "tests/support/FakeLinkSession.h"
#include "tests/ui/MenuFixture.h"
#include "tests/ui/ProgramFixture.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudSpinBox.h"

namespace mt::test {
namespace {

// Only bounds how long a failing test waits.
constexpr int kPatienceMs = 10000;

class LinkMenu : public MenuFixture {
  protected:
    std::unique_ptr<TMidiTronkel> MakeWindow(bool withLink = true) {
        return MenuFixture::MakeWindow(withLink ? &link : nullptr);
    }

    FakeLinkSession link;
};

TEST_F(LinkMenu, OffByDefaultRememberedAndExclusive) {
    auto window = MakeWindow();
    QAction* action = window->AbletonLinkAction;
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Ableton Link"));
    EXPECT_TRUE(action->isCheckable());
    const QList<QAction*> menu = window->PanelMenu->actions();
    EXPECT_EQ(menu.indexOf(action), menu.indexOf(window->FollowMidiClockAction) + 1);
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(link.enables, 0) << "nothing of Link before the user turns it on";
    EXPECT_FALSE(window->LinkMark->isVisible());

    action->trigger();
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(link.enabled);
    EXPECT_EQ(Stored(kSettingAbletonLink), 1);

    window->FollowMidiClockAction->trigger();
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(link.enabled);
    EXPECT_EQ(Stored(kSettingAbletonLink), 0);
    action->trigger();
    EXPECT_FALSE(window->FollowMidiClockAction->isChecked());
    EXPECT_FALSE(window->Playing().MidiClockFollower().Enabled());
    EXPECT_EQ(Stored(kSettingFollowMidiClock), 0);

    window = MakeWindow();  // the next run joins again
    EXPECT_TRUE(window->AbletonLinkAction->isChecked());
    EXPECT_TRUE(link.enabled);
    window->AbletonLinkAction->trigger();
    EXPECT_FALSE(link.enabled);
    EXPECT_TRUE(reports.empty());

    // Built without Link: the switch says so and stays off.
    window = MakeWindow(false);
    window->AbletonLinkAction->trigger();
    EXPECT_FALSE(window->AbletonLinkAction->isChecked());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Ableton Link is off: this program was built without Ableton Link.");
}

TEST_F(LinkMenu, PeersAndTheirTempoShow) {
    auto window = MakeWindow();
    window->show();
    window->AbletonLinkAction->trigger();
    EXPECT_TRUE(window->LinkMark->isVisible());
    EXPECT_EQ(window->LinkMark->text(), QStringLiteral("Link: no peers"));
    EXPECT_EQ(window->SpinBox1->toolTip(), QStringLiteral("BPM (Ableton Link: no peers)"));
    EXPECT_FALSE(window->SpinBox1->ReadOnly()) << "the tempo is ours to type too";

    link.peers = 1;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->LinkMark->text() == QStringLiteral("Link: 1 peer"); }, kPatienceMs));
    link.peers = 3;
    link.PeerTempo(133.37, SteadyDueClock().Now());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->LinkMark->text() == QStringLiteral("Link: 3 peers"); }, kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->SpinBox1->Value() == 133.4f; }, kPatienceMs));
    EXPECT_EQ(window->SpinBox1->toolTip(), QStringLiteral("BPM (Ableton Link: 3 peers)"));

    // Ours to the session.
    window->SpinBox1->SetValue(100);
    window->Playing().SetTempo(100);
    EXPECT_NEAR(link.tempo, 100.0, 1e-9);

    window->AbletonLinkAction->trigger();
    EXPECT_FALSE(window->LinkMark->isVisible());
    EXPECT_EQ(window->SpinBox1->toolTip(), QStringLiteral("BPM"));
}

TEST_F(LinkMenu, PlayAndStopTheSession) {
    auto window = MakeWindow();
    window->AbletonLinkAction->trigger();
    window->ButtonPlayClick();
    EXPECT_TRUE(link.playing);
    EXPECT_EQ(window->Playing().Engine().PlayState, kPlayStatePlay);
    EXPECT_FALSE(window->Timer1->isActive()) << "the session's beat plays, not the timer";
    // The steps go on at the session's beat.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window->Playing().Engine().StepPosition >= 3; }, kPatienceMs));
    window->ButtonStopClick();
    EXPECT_FALSE(link.playing);
    EXPECT_EQ(window->Playing().Engine().PlayState, kPlayStateStop);

    // A peer's start starts us, its stop stops us.
    link.PeerPlaying(true, SteadyDueClock().Now());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->Playing().Engine().PlayState == kPlayStatePlay; }, kPatienceMs));
    link.PeerPlaying(false, SteadyDueClock().Now());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return window->Playing().Engine().PlayState == kPlayStateStop; }, kPatienceMs));
}

}  // namespace
}  // namespace mt::test
