// Playing by hand in the window: the Play/Stop key wherever the keyboard is, the keys that keep
// their own job, the focus mark of Play and Stop, and the switch of note lengths.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include "tests/ui/WindowFixture.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

class PlayingByHand : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        Show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    bool Playing() { return window->Engine().PlayState == kPlayStatePlay; }
    // Space pressed and let go where the keyboard is.
    void Space() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space); }
};

// While playing the chase gives the step being played the keyboard; Space stops playing there
// and never ticks that step, and again plays, from every place the keyboard may be.
TEST_F(PlayingByHand, SpaceStartsAndStopsFromAnywhereAndNeverTicksTheChasedStep) {
    const ControlRec& rec = window->Controls();
    window->ButtonPlay->setFocus(Qt::TabFocusReason);
    Space();
    ASSERT_TRUE(Playing());
    for (int i = 0; i < 6; ++i) {
        Tick();
    }
    HudCheckBox* chased = rec.StepCheckBoxes[5];
    ASSERT_EQ(QApplication::focusWidget(), chased);
    Space();
    EXPECT_FALSE(Playing());
    EXPECT_FALSE(chased->isChecked());
    // Stopped, the step the chase left the keyboard on does not tick either: Space plays.
    Space();
    EXPECT_TRUE(Playing());
    EXPECT_FALSE(chased->isChecked());
    Space();
    EXPECT_FALSE(Playing());
    // Nor after the step's menu opened there and closed.
    QTest::keyClick(chased, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(window->StepMenu->isVisible());
    window->StepMenu->close();
    chased->setFocus(Qt::PopupFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), chased);
    Space();
    EXPECT_TRUE(Playing());
    EXPECT_FALSE(chased->isChecked());
    Space();
    EXPECT_FALSE(Playing());

    // From the BPM box Space types nothing there.
    QLineEdit* bpm = window->SpinBox1->Editor();
    bpm->setFocus(Qt::TabFocusReason);
    const QString before = bpm->text();
    Space();
    EXPECT_TRUE(Playing());
    EXPECT_EQ(bpm->text(), before);
    Space();
    EXPECT_FALSE(Playing());
    // On Stop and Play Space goes both ways too; Return presses them.
    for (QWidget* button :
         {static_cast<QWidget*>(window->ButtonStop), static_cast<QWidget*>(window->ButtonPlay)}) {
        button->setFocus(Qt::TabFocusReason);
        Space();
        EXPECT_TRUE(Playing());
        Space();
        EXPECT_FALSE(Playing());
    }
    window->ButtonPlay->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->ButtonPlay, Qt::Key_Return);
    EXPECT_TRUE(Playing());
    window->ButtonStop->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->ButtonStop, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(Playing());
    EXPECT_TRUE(reports.empty());
}

// Stopped, a step the user reached with Tab ticks with Space; Help keeps its Space too.
TEST_F(PlayingByHand, WhereSpaceHasAJobOfItsOwnItKeepsIt) {
    const ControlRec& rec = window->Controls();
    rec.StepCheckBoxes[3]->setFocus(Qt::TabFocusReason);
    Space();
    EXPECT_TRUE(rec.StepCheckBoxes[3]->isChecked());
    EXPECT_FALSE(Playing());
    Space();
    EXPECT_FALSE(rec.StepCheckBoxes[3]->isChecked());
    window->CircleButton1->setFocus(Qt::TabFocusReason);
    Space();
    EXPECT_EQ(helpCalls, 1);
    EXPECT_FALSE(Playing());
    // Held down, the key starts playing once.
    window->ButtonPlay->setFocus(Qt::TabFocusReason);
    QTest::keyPress(window->ButtonPlay, Qt::Key_Space);
    for (int i = 0; i < 3; ++i) {
        QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                         true);
        QApplication::sendEvent(window->ButtonPlay, &repeat);
    }
    QTest::keyRelease(window->ButtonPlay, Qt::Key_Space);
    EXPECT_TRUE(Playing());
}

// A screen reader is told the keys with the window.
TEST_F(PlayingByHand, TheWindowTellsScreenReadersItsKeys) {
    const QString keys =
        QAccessible::queryAccessibleInterface(window.get())->text(QAccessible::Description);
    EXPECT_TRUE(keys.contains(QStringLiteral("Space plays and stops"))) << keys.toStdString();
    EXPECT_TRUE(
        keys.contains(QStringLiteral("Shift+F10 opens the pattern menu, or a step's menu "
                                     "on its check box.")))
        << keys.toStdString();
}

// Play and Stop show the focus while they have it: the accent colour round their picture.
TEST_F(PlayingByHand, PlayAndStopShowTheFocus) {
    for (ImageView* button : {window->ButtonPlay, window->ButtonStop}) {
        const QImage unfocused = button->grab().toImage();
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(button->ShowsFocus());
        const QImage focused = button->grab().toImage();
        EXPECT_NE(focused, unfocused);
        // The outline's left end, in the middle of the button's height.
        const QColor mark = focused.pixelColor(0, focused.height() / 2);
        EXPECT_GT(mark.red(), 200);
        EXPECT_GT(mark.green(), 100);
        EXPECT_LT(mark.blue(), 100);
        window->SpinBox1->Editor()->setFocus(Qt::TabFocusReason);
        EXPECT_FALSE(button->ShowsFocus());
    }
}

// "Exact Note Lengths" sits in the panel's menu, off until chosen; on, notes end on their own
// time.
TEST_F(PlayingByHand, ExactNoteLengthsIsASwitchOfThePanelMenu) {
    QAction* action = window->ExactNoteLengthsAction;
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(window->PanelMenu->actions().contains(action));
    EXPECT_EQ(action->text(), QStringLiteral("Exact Note Lengths"));
    EXPECT_TRUE(action->isCheckable());
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(window->Playing().Lengths(), NoteLengths::AtTicks);
    action->trigger();
    EXPECT_EQ(window->Playing().Lengths(), NoteLengths::Exact);
    EXPECT_EQ(window->PatternSnapshot().Lengths, NoteLengths::Exact);
    action->trigger();
    EXPECT_EQ(window->Playing().Lengths(), NoteLengths::AtTicks);
}

}  // namespace
}  // namespace mt::test
