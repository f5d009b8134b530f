// The set's eight pattern buttons in the window, on Qt's offscreen platform: where they are,
// what a click and Ctrl+1 to Ctrl+8 do stopped and playing, Shift+click's chain, their menu's
// copy and clear, their names for screen readers, and the whole set through a file.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "pattern/PatternFiles.h"
#include "tests/settings/TempFolder.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"
#include "ui/MidiTronkel.h"
#include "ui/ToolBar.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

// Fixture that gives each test a fresh window with a recording sender, a fake clock and a file
// dialog that returns what the test put in answer. Tests press the real buttons, advance playing
// one step at a time with Tick, and read the outcome from accessible names and the step check
// boxes, so a slot's state is judged by what the user is told and shown. Slots count from 0 here,
// the button labels from 1.
class PatternSetWindow : public ::testing::Test {
  protected:
    std::unique_ptr<TMidiTronkel> MakeWindow() {
        WindowServices services{sender, clock};
        services.ReportError = [this](const std::string& message) { reports.push_back(message); };
        // Both arguments are ignored, so opening and saving get the same path. It is read when the
        // dialog would open, so answer must be set before the action is triggered.
        services.ChoosePatternFile = [this](bool, const std::string&) { return answer; };
        auto made = std::make_unique<TMidiTronkel>(std::move(services));
        // An hour between timeouts keeps the timer from adding steps of its own to those the test
        // counts.
        made->Timer1->setInterval(3'600'000);
        return made;
    }
    void SetUp() override { window = MakeWindow(); }
    // The direct connection runs the timeout's handlers before the call returns, so a test can
    // check the result on the next line.
    void Tick() { QMetaObject::invokeMethod(window->Timer1, "timeout", Qt::DirectConnection); }
    void Click(int slot, Qt::KeyboardModifiers keys = {}) {
        QTest::mouseClick(window->PatternButtons[static_cast<std::size_t>(slot)], Qt::LeftButton,
                          keys, QPoint(10, 10));
    }
    QString Name(int slot) const {
        return window->PatternButtons[static_cast<std::size_t>(slot)]->accessibleName();
    }
    bool Ticked(int step) const { return window->Controls().StepCheckBoxes[step]->isChecked(); }
    // The menu of a button, as a right click opens it, and its action by name.
    QAction* MenuAction(int slot, const char* name) {
        HudButton* button = window->PatternButtons[static_cast<std::size_t>(slot)];
        // The request has to come before the actions are read, because their texts depend on the
        // button: for slot 4 the copy action reads "Copy Pattern 1 to 5". Returns null when no
        // action has the name, which callers assert against.
        emit button->customContextMenuRequested(QPoint(5, 5));
        QAction* found = nullptr;
        for (QAction* action : window->PatternButtonMenu->actions()) {
            if (action->objectName() == QLatin1String(name)) {
                found = action;
            }
        }
        window->PatternButtonMenu->hide();
        return found;
    }

    RecordingSender sender;
    FakeClock clock;
    std::vector<std::string> reports;
    std::string answer;
    TempFolder temp;
    // Declared last and so destroyed first, while the reports and answer that its callbacks reach
    // through this still exist.
    std::unique_ptr<TMidiTronkel> window;
};

TEST_F(PatternSetWindow, EightButtonsLieOnTheToolBarBetweenTheTitleAndDonate) {
    // Starts at the title's right edge and moves to each button's right edge in turn, so the
    // strict comparison proves both the order and that no two overlap.
    int left = window->AppTitle->geometry().right();
    for (int slot = 0; slot < kPatternSlots; ++slot) {
        HudButton* button = window->PatternButtons[static_cast<std::size_t>(slot)];
        EXPECT_EQ(button->parentWidget(), static_cast<QWidget*>(window->ToolBar1));
        EXPECT_EQ(button->text(), QString::number(slot + 1));
        EXPECT_GT(button->geometry().left(), left);
        left = button->geometry().right();
    }
    EXPECT_LT(window->ChainLabel->geometry().right(), window->PayPal->geometry().left());
    EXPECT_EQ(Name(0), QStringLiteral("Pattern 1, selected"));
    EXPECT_EQ(Name(1), QStringLiteral("Pattern 2"));
}

// Stopped, a click (or Ctrl+n) shows that pattern in the grid; the one left keeps its steps.
TEST_F(PatternSetWindow, AClickWhileStoppedShowsThatPatternAndEachKeepsItsSteps) {
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->Controls().StepCheckBoxes[0]->setChecked(true);
    Click(1);
    EXPECT_FALSE(Ticked(0));
    EXPECT_EQ(Name(1), QStringLiteral("Pattern 2, selected"));
    window->Controls().StepCheckBoxes[3]->setChecked(true);
    // The measure is changed on pattern 2 only. Going back to pattern 1 must show 4 beats and
    // returning must show 3, which proves that the measure belongs to the pattern like its steps.
    window->MeasureSelectionComboBox->SetItemIndex(1);
    window->MeasureSelectionComboBoxChange();
    // The key goes to a step check box rather than to the window, so the shortcut must work while
    // a control in the grid has the keyboard.
    QTest::keyClick(window->Controls().StepCheckBoxes[2], Qt::Key_1, Qt::ControlModifier);
    EXPECT_TRUE(Ticked(0));
    EXPECT_FALSE(Ticked(3));
    EXPECT_EQ(window->Controls().BeatsPerMeasure, 4);
    QTest::keyClick(window->Controls().StepCheckBoxes[2], Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(Ticked(3));
    EXPECT_EQ(window->Controls().BeatsPerMeasure, 3);
    EXPECT_TRUE(reports.empty());
}

// Playing, a click queues; the pattern takes over on the next measure's first step.
// Shift+click builds a chain, shown with its place while it plays.
TEST_F(PatternSetWindow, AClickWhilePlayingQueuesAndShiftClickChains) {
    window->Controls().StepCheckBoxes[0]->setChecked(true);
    window->ButtonPlayClick();
    // This tick plays step 0 of pattern 1. The 15 in the loop below play steps 1 to 15, so the
    // queued pattern must still be waiting after them, and the next tick starts the new measure.
    Tick();
    Click(2);
    EXPECT_EQ(Name(0), QStringLiteral("Pattern 1, playing"));
    EXPECT_EQ(Name(2), QStringLiteral("Pattern 3, queued"));
    EXPECT_EQ(window->PatternButtons[2]->CurrentLight(), HudButton::Light::Marked);
    EXPECT_EQ(window->PatternButtons[0]->CurrentLight(), HudButton::Light::Lit);
    for (int i = 0; i < 15; ++i) {
        Tick();
    }
    // Only pattern 1 has step 0 ticked, so this box tells which of the two patterns the grid
    // shows.
    EXPECT_TRUE(Ticked(0));
    Tick();
    EXPECT_EQ(Name(2), QStringLiteral("Pattern 3, playing"));
    EXPECT_EQ(Name(0), QStringLiteral("Pattern 1"));
    EXPECT_FALSE(Ticked(0));

    Click(0, Qt::ShiftModifier);
    Click(2, Qt::ShiftModifier);
    EXPECT_TRUE(window->ChainLabel->isVisible() || !window->isVisible());
    EXPECT_EQ(window->Playing().Patterns().Chain(), (std::vector<int>{0, 2}));
    // Pattern 3 has played only its first step, so 15 ticks finish its measure and the 16th starts
    // the chain at its first entry, pattern 1.
    for (int i = 0; i < 16; ++i) {
        Tick();
    }
    EXPECT_EQ(window->ChainLabel->accessibleName(), QStringLiteral("Chain: 1 3, playing 1 of 2"));
    EXPECT_TRUE(Ticked(0));
    window->ButtonStopClick();
    EXPECT_EQ(Name(0), QStringLiteral("Pattern 1, selected"));
    EXPECT_TRUE(reports.empty());
}

TEST_F(PatternSetWindow, TheMenuCopiesTheSelectedPatternAndClearsASlot) {
    window->Controls().StepCheckBoxes[6]->setChecked(true);
    QAction* copy = MenuAction(4, "CopyPatternAction");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy Pattern 1 to 5"));
    copy->trigger();
    Click(4);
    EXPECT_TRUE(Ticked(6));
    QAction* clear = MenuAction(0, "ClearPatternAction");
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("Clear Pattern 1"));
    clear->trigger();
    EXPECT_TRUE(Ticked(6));  // pattern 5 is shown; pattern 1 was cleared
    Click(0);
    EXPECT_FALSE(Ticked(6));
    // Pattern 1 is now both the selected pattern and the button's own, so there is nothing to copy
    // and the action is disabled.
    QAction* self = MenuAction(0, "CopyPatternAction");
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(self->isEnabled());
    EXPECT_TRUE(reports.empty());
}

// Save Pattern writes the whole set and the chain; a fresh window opens them again.
TEST_F(PatternSetWindow, TheSetAndTheChainGoThroughAFile) {
    // The two patterns get different steps, 1 and 9, so a slot that came back with the other's
    // content would fail the checks below.
    window->Controls().StepCheckBoxes[1]->setChecked(true);
    Click(5);
    window->Controls().StepCheckBoxes[9]->setChecked(true);
    Click(0, Qt::ShiftModifier);
    Click(5, Qt::ShiftModifier);
    answer = (temp.path() / "song.mid").string();
    window->SavePatternAction->trigger();
    ASSERT_TRUE(reports.empty()) << reports.front();

    // The new window starts without the set, so what it shows after opening can come only from the
    // file; answer still names the one just saved.
    window = MakeWindow();
    window->OpenPatternAction->trigger();
    ASSERT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(Name(5), QStringLiteral("Pattern 6, selected"));
    EXPECT_TRUE(Ticked(9));
    EXPECT_FALSE(Ticked(1));
    EXPECT_EQ(window->Playing().Patterns().Chain(), (std::vector<int>{0, 5}));
    Click(0);
    EXPECT_TRUE(Ticked(1));
    EXPECT_FALSE(Ticked(9));
}

}  // namespace
}  // namespace mt::test
