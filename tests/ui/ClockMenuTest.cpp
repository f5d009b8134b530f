// The "Send MIDI Clock" switch of the panel's context menu: off by default, remembered across
// runs, and, on, the window's own wake-ups send the pulses between the engine's steps.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <algorithm>
#include <memory>
#include <vector>

#include "settings/DesignedSettings.h"
#include "tests/ui/MenuFixture.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt::test {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr int kPatienceMs = 20'000;

class ClockMenu : public MenuFixture {
  protected:
    std::int32_t Stored() { return MenuFixture::Stored(kSettingSendMidiClock); }
    std::vector<SentMessage> Clock(std::uint8_t status) const {
        std::vector<SentMessage> found;
        std::copy_if(sender.sent.begin(), sender.sent.end(), std::back_inserter(found),
                     [status](const SentMessage& m) { return m.status == status; });
        return found;
    }
    void SetTempo(TMidiTronkel& window, float bpm) {
        window.SpinBox1->SetValue(bpm);
        window.SpinBox1Change();
    }
};

TEST_F(ClockMenu, IsACheckableSwitchInThePanelMenuOffByDefaultAndRememberedWhenToggled) {
    auto window = MakeWindow();
    QAction* action = window->SendMidiClockAction;
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Send MIDI Clock"));
    EXPECT_TRUE(action->isCheckable());
    EXPECT_TRUE(window->PanelMenu->actions().contains(action));
    EXPECT_FALSE(action->isChecked());
    EXPECT_FALSE(window->Playing().Clock().Enabled());
    EXPECT_EQ(Stored(), -1) << "nothing is written before the user toggles it";

    action->trigger();
    EXPECT_TRUE(action->isChecked());
    EXPECT_TRUE(window->Playing().Clock().Enabled());
    EXPECT_EQ(Stored(), 1);

    window = MakeWindow();  // the next run
    EXPECT_TRUE(window->SendMidiClockAction->isChecked());
    EXPECT_TRUE(window->Playing().Clock().Enabled());
    window->SendMidiClockAction->trigger();
    EXPECT_FALSE(window->Playing().Clock().Enabled());
    EXPECT_EQ(Stored(), 0);
    window = MakeWindow();
    EXPECT_FALSE(window->SendMidiClockAction->isChecked());
    EXPECT_FALSE(window->Playing().Clock().Enabled());
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClockMenu, OffPlayingSendsTheNotesAndNothingElse) {
    auto window = MakeWindow();
    window->Controls().StepCheckBoxes[0]->setChecked(true);
    SetTempo(*window, 512.0f);
    window->ButtonPlayClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sender.sent.size() >= 2; }, kPatienceMs));
    window->ButtonStopClick();
    for (const SentMessage& m : sender.sent) {
        EXPECT_TRUE(m.status == 0x90 || m.status == 0x80) << int{m.status};
    }
    EXPECT_FALSE(window->SyncTimer->isActive());
}

// On the real wake-ups: Start at Play, the pulses between the ticks from the window's own
// wake-up, each due exactly on the grid of the tick's deadlines; a tempo change takes effect at
// the next step; Stop after the last Note Off.
TEST_F(ClockMenu, OnThePulsesComeBetweenTheTicksOnTheGridAndATempoChangeWaitsForTheNextStep) {
    auto window = MakeWindow();
    window->Controls().StepCheckBoxes[0]->setChecked(true);  // a 500 ms note on every bar
    SetTempo(*window, 90.0f);                                // 167 ms steps
    window->SendMidiClockAction->trigger();
    window->ButtonStopClick();  // a stopped timer: Play starts a fresh grid
    sender.sent.clear();
    window->ButtonPlayClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Clock(0xF8).size() >= 13; }, kPatienceMs));
    SetTempo(*window, 119.0f);  // 126 ms steps from the next step on
    ASSERT_TRUE(QTest::qWaitFor([&] { return Clock(0xF8).size() >= 13 + 24; }, kPatienceMs));
    window->ButtonStopClick();
    EXPECT_TRUE(reports.empty());

    ASSERT_FALSE(sender.sent.empty());
    EXPECT_EQ(sender.sent.front().status, 0xFA);
    EXPECT_EQ(sender.sent.back().status, 0xFC);
    EXPECT_EQ(Clock(0xFA).size(), 1u);
    EXPECT_EQ(Clock(0xFC).size(), 1u);
    const std::vector<SentMessage> pulses = Clock(0xF8);
    const auto firstNote = std::find_if(sender.sent.begin(), sender.sent.end(),
                                        [](const SentMessage& m) { return m.status == 0x90; });
    ASSERT_NE(firstNote, sender.sent.end());
    EXPECT_EQ(firstNote->due, pulses.front().due) << "the first pulse is on the first note's time";

    // Each pulse is due origin + k x interval / 6; the origin moves to the first step of the new
    // tempo, which is a whole old step after the one before it.
    const std::int64_t origin = pulses.front().due.count();
    std::int64_t newOrigin = 0;
    for (std::size_t k = 1; k < pulses.size(); ++k) {
        const std::int64_t gap = (pulses[k].due - pulses[k - 1].due).count();
        if (newOrigin == 0 && gap == 21'000'000) {
            ASSERT_EQ((k - 1) % 6, 0u) << "the new tempo began between steps, at pulse " << k;
            newOrigin = pulses[k - 1].due.count();
            EXPECT_EQ(newOrigin - origin, static_cast<std::int64_t>((k - 1) / 6) * 167'000'000);
        }
        if (newOrigin != 0) {
            EXPECT_EQ(gap, 21'000'000) << "pulse " << k;
        } else {
            EXPECT_EQ(pulses[k].due.count(),
                      origin + static_cast<std::int64_t>(k) * 167'000'000 / 6)
                << "pulse " << k;
        }
    }
    EXPECT_NE(newOrigin, 0) << "the new tempo never took effect";
    EXPECT_FALSE(window->Playing().Clock().NextPulse());
}

}  // namespace
}  // namespace mt::test
