// The groove's menus: "Swing" and "MIDI Channel" in the panel's menu, a step's own menu of its
// probability and ratchet with its mark and screen-reader name, and the transposition shown.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <memory>

#include "settings/DesignedSettings.h"
#include "settings/MemoryRegistryStore.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

class GrooveMenu : public ::testing::Test {
  protected:
    std::unique_ptr<TMidiTronkel> MakeWindow() {
        WindowServices services{sender, clock};
        services.ReportError = [this](const std::string& message) { reports.push_back(message); };
        services.SettingsStore = store;
        auto window = std::make_unique<TMidiTronkel>(std::move(services));
        window->Timer1->setInterval(3'600'000);
        return window;
    }
    static QStringList Texts(const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            texts.append(action->text());
        }
        return texts;
    }
    static int Checked(const QMenu* menu) {
        const QList<QAction*> actions = menu->actions();
        for (int i = 0; i < actions.size(); ++i) {
            if (actions[i]->isChecked()) {
                return i;
            }
        }
        return -1;
    }
    static QAction* Item(const QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }
    // A right click on widget, as the window system delivers it.
    static void RightClick(QWidget* widget) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                widget->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(widget, &event);
    }

    std::shared_ptr<MemoryRegistryStore> store = std::make_shared<MemoryRegistryStore>();
    RecordingSender sender;
    FakeClock clock;
    std::vector<std::string> reports;
};

TEST_F(GrooveMenu, SwingAndTheChannelAreBesideTheSyncSwitchesTheChannelRemembered) {
    {
        auto window = MakeWindow();
        ASSERT_NE(window->SwingMenu, nullptr);
        EXPECT_TRUE(window->PanelMenu->actions().contains(window->SwingMenu->menuAction()));
        EXPECT_TRUE(window->PanelMenu->actions().contains(window->MidiChannelMenu->menuAction()));
        EXPECT_EQ(Texts(window->SwingMenu),
                  (QStringList{"Off", "54 %", "58 %", "62 %", "66 %", "71 %", "75 %"}));
        ASSERT_EQ(Texts(window->MidiChannelMenu).size(), 16);
        EXPECT_EQ(Texts(window->MidiChannelMenu).front(), "1");
        EXPECT_EQ(Texts(window->MidiChannelMenu).back(), "16");
        EXPECT_EQ(Checked(window->SwingMenu), 0);
        EXPECT_EQ(Checked(window->MidiChannelMenu), 0);

        Item(window->SwingMenu, "58 %")->trigger();
        EXPECT_EQ(window->PatternSnapshot().Swing, 2);
        Item(window->MidiChannelMenu, "10")->trigger();
        EXPECT_EQ(window->PatternSnapshot().Channel, 9);
        EXPECT_EQ(
            CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, kSettingMidiChannel, -1), 10);
        // A pattern taken over brings its swing; the channel stays the program's.
        PatternData pattern;
        pattern.Swing = 5;
        pattern.Channel = 3;
        window->ApplyPattern(pattern);
        EXPECT_EQ(Checked(window->SwingMenu), 5);
        EXPECT_EQ(window->PatternSnapshot().Swing, 5);
        EXPECT_EQ(Checked(window->MidiChannelMenu), 9);
    }
    auto next = MakeWindow();
    EXPECT_EQ(Checked(next->MidiChannelMenu), 9);
    EXPECT_EQ(next->PatternSnapshot().Channel, 9);
    EXPECT_TRUE(reports.empty());
}

TEST_F(GrooveMenu, AStepsMenuSetsItsProbabilityAndRatchetAndTheStepShowsThem) {
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ControlRec& controls = window->Controls();
    auto* mark = window->findChild<QLabel*>(QStringLiteral("StepMark2"));
    ASSERT_NE(mark, nullptr);
    EXPECT_FALSE(mark->isVisible());
    EXPECT_EQ(controls.StepCheckBoxes[2]->accessibleName(), "Step 3");

    RightClick(controls.StepCheckBoxes[2]);
    ASSERT_TRUE(window->StepMenu->isVisible());
    EXPECT_EQ(Texts(window->ProbabilityMenu), (QStringList{"100 %", "75 %", "50 %", "25 %"}));
    EXPECT_EQ(Texts(window->RatchetMenu), (QStringList{"1", "2", "3", "4"}));
    EXPECT_EQ(Checked(window->ProbabilityMenu), 0);
    EXPECT_EQ(Checked(window->RatchetMenu), 0);
    Item(window->ProbabilityMenu, "50 %")->trigger();
    window->StepMenu->hide();
    // The LED opens the same step's menu.
    RightClick(controls.StepLeds[2]);
    ASSERT_TRUE(window->StepMenu->isVisible());
    EXPECT_EQ(Checked(window->ProbabilityMenu), 2);
    Item(window->RatchetMenu, "2")->trigger();
    window->StepMenu->hide();

    EXPECT_TRUE(mark->isVisible());
    EXPECT_EQ(mark->text(), "50% x2");
    EXPECT_EQ(controls.StepCheckBoxes[2]->accessibleName(), "Step 3, 50 %, ratchet 2");
    const PatternData pattern = window->PatternSnapshot();
    EXPECT_EQ(pattern.Steps[2].Probability, 2);
    EXPECT_EQ(pattern.Steps[2].Ratchet, 2);
    EXPECT_EQ(pattern.Steps[3].Ratchet, 1);

    // Another step's menu shows that step's own.
    RightClick(controls.StepCheckBoxes[3]);
    EXPECT_EQ(Checked(window->ProbabilityMenu), 0);
    window->StepMenu->hide();

    // Back to straight: no mark, the plain name.
    PatternData straight = pattern;
    straight.Steps[2].Probability = 0;
    straight.Steps[2].Ratchet = 1;
    window->ApplyPattern(straight);
    EXPECT_FALSE(mark->isVisible());
    EXPECT_EQ(controls.StepCheckBoxes[2]->accessibleName(), "Step 3");
    EXPECT_TRUE(reports.empty());
}

TEST_F(GrooveMenu, TheTranspositionIsShownWhileItIsNotZero) {
    auto window = MakeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_NE(window->TransposeMark, nullptr);
    EXPECT_FALSE(window->TransposeMark->isVisible());
    window->Playing().SetTransposeFromInput(true);
    MidiInputMessage key;
    key.Status = 0x90;
    key.Data1 = 65;
    key.Data2 = 100;
    window->Playing().HandleInputMessage(key);
    EXPECT_TRUE(window->TransposeMark->isVisible());
    EXPECT_EQ(window->TransposeMark->text(), "Transpose +5");
    key.Data1 = 60;
    window->Playing().HandleInputMessage(key);
    EXPECT_FALSE(window->TransposeMark->isVisible());
    key.Data1 = 48;
    window->Playing().HandleInputMessage(key);
    EXPECT_EQ(window->TransposeMark->text(), "Transpose -12");
    window->Playing().SetTransposeFromInput(false);
    EXPECT_FALSE(window->TransposeMark->isVisible());
    EXPECT_EQ(window->Engine().Transpose(), 0);
}

}  // namespace
}  // namespace mt::test
