// What assistive technology is told of the window, read through Qt's accessibility interfaces as
// the platform's bridge reads them, and the keyboard's way to what the mouse reaches. The same
// through the real desktop bus: tests/app/accessibility_test.sh.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <vector>

#include "tests/ui/WindowFixture.h"
#include "ui/ToolBar.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

using Accessibility = WindowFixture;

QAccessibleInterface* Accessible(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
}

QStringList Actions(QObject* object) {
    QAccessibleActionInterface* actions = Accessible(object)->actionInterface();
    return actions != nullptr ? actions->actionNames() : QStringList();
}

void Do(QObject* object, const QString& action) {
    QAccessibleActionInterface* actions = Accessible(object)->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(action)) << actions->actionNames().join(',').data();
    actions->doAction(action);
}

// The name a screen reader says: a combo box's label (on Linux its own name is the chosen item,
// as screen readers there expect), any other control's own name.
QString SpokenName(QObject* object) {
    QAccessibleInterface* accessible = Accessible(object);
    const auto labels = accessible->relations(QAccessible::Label);
    return labels.isEmpty() ? accessible->text(QAccessible::Name)
                            : labels.constFirst().first->text(QAccessible::Name);
}

QString Description(QObject* object) {
    return Accessible(object)->text(QAccessible::Description);
}

TEST_F(Accessibility, EveryControlIsNamedForWhatItDoesWithItsRole) {
    const ControlRec& rec = window->Controls();
    const struct {
        QWidget* control;
        const char* name;
        QAccessible::Role role;
    } cases[] = {
        {window.get(), "MidiTronkel", QAccessible::Window},
        {window->ButtonPlay, "Play", QAccessible::Button},
        {window->ButtonStop, "Stop", QAccessible::Button},
        {window->CloseButton1, "Close", QAccessible::Button},
        {window->CircleButton1, "Help", QAccessible::Button},
        {window->PayPal, "Donate", QAccessible::Button},
        {window->RoundButton1, "Tap tempo", QAccessible::Button},
        {window->SpinBox1, "Tempo (BPM)", QAccessible::SpinBox},
        {window->SpinBox1->Editor(), "Tempo (BPM)", QAccessible::EditableText},
        {window->MeasureSelectionComboBox, "Measure", QAccessible::ComboBox},
        {window->MidiDeviceComboBox, "MIDI device", QAccessible::ComboBox},
        {window->AppTitle, "MidiTronkel", QAccessible::Graphic},
        // Steps by the numbers the user sees, 1 to 16.
        {rec.StepCheckBoxes[0], "Step 1", QAccessible::CheckBox},
        {rec.StepCheckBoxes[2], "Step 3", QAccessible::CheckBox},
        {rec.StepLeds[2], "Step 3 light", QAccessible::Graphic},
        {rec.LetterBoxes[2], "Step 3 note", QAccessible::ComboBox},
        {rec.OctaveBoxes[2], "Step 3 octave", QAccessible::ComboBox},
        {rec.AccidentalBoxes[2], "Step 3 accidental", QAccessible::ComboBox},
        {rec.VelocityBoxes[2], "Step 3 velocity", QAccessible::ComboBox},
        {rec.DurationBoxes[2], "Step 3 duration", QAccessible::ComboBox},
        {rec.StepCheckBoxes[15], "Step 16", QAccessible::CheckBox},
        {rec.DurationBoxes[15], "Step 16 duration", QAccessible::ComboBox},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* accessible = Accessible(c.control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(SpokenName(c.control), QString::fromUtf8(c.name));
        EXPECT_EQ(accessible->role(), c.role);
    }
    // Every control a user can reach has a name; the hint stays the description.
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (control->focusPolicy() != Qt::NoFocus || qobject_cast<ImageView*>(control)) {
            EXPECT_FALSE(SpokenName(control).isEmpty()) << control->objectName().toStdString();
        }
    }
    EXPECT_EQ(Description(window->ButtonPlay), QStringLiteral("Playback"));
    // A box's chosen item is its value (and on Linux its name), and it follows the choice while
    // the label stays.
    QAccessibleInterface* note = Accessible(rec.LetterBoxes[2]);
    EXPECT_EQ(note->text(QAccessible::Value), QStringLiteral("C"));
    rec.LetterBoxes[2]->SetItemIndex(1);
    EXPECT_EQ(note->text(QAccessible::Value), QStringLiteral("D"));
    EXPECT_EQ(note->text(QAccessible::Name), QStringLiteral("D"));
    EXPECT_EQ(SpokenName(rec.LetterBoxes[2]), QStringLiteral("Step 3 note"));
    const auto label = note->relations(QAccessible::Label).constFirst().first;
    EXPECT_EQ(label->relations(QAccessible::Labelled).constFirst().first, note);
    EXPECT_EQ(Accessible(window->SpinBox1)->text(QAccessible::Value), QStringLiteral("90"));
}

// The press action runs what a click runs, through the same guarded binding.
TEST_F(Accessibility, PushButtonsArePressedThroughTheirAction) {
    Do(window->ButtonPlay, QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window->Engine().PlayState, "Play");
    Do(window->ButtonStop, QAccessibleActionInterface::pressAction());
    EXPECT_EQ(window->Engine().PlayState, "Stop");
    Do(window->PayPal, QAccessibleActionInterface::pressAction());
    EXPECT_EQ(donateCalls, 1);
    // Qt's own buttons click a moment later, as if pressed down for a while.
    Do(window->CircleButton1, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([this] { return helpCalls == 1; }));
    // Pictures that are no buttons offer nothing to press.
    EXPECT_TRUE(Actions(window->AppTitle).isEmpty());
    EXPECT_TRUE(Actions(window->Controls().StepLeds[0]).isEmpty());
    Do(window->CloseButton1, QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([this] { return terminateCalls == 1; }));
    EXPECT_TRUE(reports.empty());
}

TEST_F(Accessibility, AStepIsTickedThroughItsActionAndSaysWhenItIsPlaying) {
    const ControlRec& rec = window->Controls();
    HudCheckBox* step3 = rec.StepCheckBoxes[2];
    Do(step3, QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(step3->isChecked());
    EXPECT_TRUE(Accessible(step3)->state().checked);
    Do(step3, QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(Accessible(step3)->state().checked);

    const auto playing = [&] {
        std::vector<int> steps;
        for (int step = 0; step < kStepCount; ++step) {
            if (Description(rec.StepCheckBoxes[step]) == QStringLiteral("playing")) {
                steps.push_back(step);
            }
        }
        return steps;
    };
    EXPECT_TRUE(playing().empty());
    window->ButtonPlayClick();
    EXPECT_TRUE(playing().empty()) << "nothing plays before the first tick";
    for (int step = 0; step < kStepCount + 2; ++step) {
        Tick();
        EXPECT_EQ(playing(), std::vector<int>{step % kStepCount});
    }
    window->ButtonStopClick();
    EXPECT_TRUE(playing().empty());
}

// Tab visits the transport, the tempo, the measure and the device first, then the steps column
// by column, then the tool bar's buttons; the buttons take Space, the pictures Return too.
TEST_F(Accessibility, TabReachesEveryControlAndTheKeysPressTheButtons) {
    Show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const ControlRec& rec = window->Controls();
    // The pattern buttons follow the transport.
    std::vector<QWidget*> expected = {window->ButtonPlay, window->ButtonStop};
    expected.insert(expected.end(), window->PatternButtons.begin(), window->PatternButtons.end());
    expected.insert(expected.end(), {window->SpinBox1->Editor(), window->RoundButton1,
                                     window->MeasureSelectionComboBox, window->MidiDeviceComboBox,
                                     rec.StepCheckBoxes[0], rec.LetterBoxes[0], rec.OctaveBoxes[0],
                                     rec.AccidentalBoxes[0], rec.VelocityBoxes[0],
                                     rec.DurationBoxes[0], rec.StepCheckBoxes[1]});
    window->ButtonPlay->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> visited = {QApplication::focusWidget()};
    while (visited.size() < expected.size()) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(visited, expected);

    rec.DurationBoxes[15]->setFocus(Qt::TabFocusReason);
    std::vector<QWidget*> last;
    for (int i = 0; i < 4; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        last.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(last, (std::vector<QWidget*>{window->CircleButton1, window->PayPal,
                                           window->CloseButton1, window->ButtonPlay}));

    window->ButtonPlay->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->ButtonPlay, Qt::Key_Space);
    EXPECT_EQ(window->Engine().PlayState, "Play");
    window->ButtonStop->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->ButtonStop, Qt::Key_Return);
    EXPECT_EQ(window->Engine().PlayState, "Stop");
    window->CircleButton1->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window->CircleButton1, Qt::Key_Space);
    EXPECT_EQ(helpCalls, 1);
    // A click still leaves the keyboard where it was: the step being played keeps it.
    rec.StepCheckBoxes[4]->setFocus();
    QTest::mouseClick(window->ButtonPlay, Qt::LeftButton, {}, QPoint(16, 16));
    QTest::mouseClick(window->RoundButton1, Qt::LeftButton, {}, QPoint(30, 14));
    EXPECT_EQ(QApplication::focusWidget(), rec.StepCheckBoxes[4]);
    EXPECT_TRUE(reports.empty());
}

// The desktop's keys for a context menu open the pattern menu beside the control that has the
// keyboard, on its first command; also on the step the chase has just focused.
TEST_F(Accessibility, ShiftF10AndTheMenuKeyOpenThePatternMenuWhereTheKeyboardIs) {
    Show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const ControlRec& rec = window->Controls();
    const struct {
        const char* how;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QWidget* focus;
    } cases[] = {
        {"Shift+F10 on a note box", Qt::Key_F10, Qt::ShiftModifier, rec.LetterBoxes[6]},
        {"the menu key in the BPM box", Qt::Key_Menu, Qt::NoModifier, window->SpinBox1->Editor()},
        {"Shift+F10 on Play", Qt::Key_F10, Qt::ShiftModifier, window->ButtonPlay},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        c.focus->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), c.focus);
        QTest::keyClick(c.focus, c.key, c.modifiers);
        ASSERT_TRUE(window->PanelMenu->isVisible());
        EXPECT_EQ(window->PanelMenu->pos(), c.focus->mapToGlobal(QPoint(0, c.focus->height())));
        EXPECT_EQ(window->PanelMenu->activeAction(), window->OpenPatternAction);
        QTest::keyClick(window->PanelMenu, Qt::Key_Escape);
        EXPECT_FALSE(window->PanelMenu->isVisible());
    }

    window->ButtonPlayClick();
    Tick();
    ASSERT_EQ(QApplication::focusWidget(), rec.StepCheckBoxes[0]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(window->StepMenu->isVisible());
    EXPECT_EQ(window->StepMenu->title(), QStringLiteral("Step 1"));
    EXPECT_FALSE(window->PanelMenu->isVisible());
    window->StepMenu->hide();
    EXPECT_TRUE(reports.empty());
}

// On a step's check box the same keys open that step's own menu there, the one a right click
// opens: what it sets goes to that step.
TEST_F(Accessibility, ShiftF10AndTheMenuKeyOnAStepsCheckBoxOpenItsStepMenu) {
    Show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    const ControlRec& rec = window->Controls();
    const struct {
        const char* how;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int step;
    } cases[] = {
        {"Shift+F10 on step 5", Qt::Key_F10, Qt::ShiftModifier, 4},
        {"the menu key on step 2", Qt::Key_Menu, Qt::NoModifier, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        QWidget* box = rec.StepCheckBoxes[static_cast<std::size_t>(c.step)];
        box->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), box);
        QTest::keyClick(box, c.key, c.modifiers);
        ASSERT_TRUE(window->StepMenu->isVisible());
        EXPECT_FALSE(window->PanelMenu->isVisible());
        EXPECT_EQ(window->StepMenu->title(), QStringLiteral("Step %1").arg(c.step + 1));
        EXPECT_EQ(window->StepMenu->pos(), box->mapToGlobal(QPoint(0, box->height())));
        for (QAction* item : window->RatchetMenu->actions()) {
            if (item->text() == QStringLiteral("3")) {
                item->trigger();
            }
        }
        window->StepMenu->hide();
        EXPECT_EQ(window->Grid().RatchetCount(c.step), 3);
    }
    EXPECT_EQ(window->Grid().RatchetCount(0), 1) << "only the steps whose menu it was";
    EXPECT_TRUE(reports.empty());
}

}  // namespace
}  // namespace mt::test
