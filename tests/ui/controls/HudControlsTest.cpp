#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <stdexcept>

#include "ui/ErrorBox.h"
#include "ui/ExceptionGuard.h"
#include "ui/PreciseTimer.h"
#include "ui/QtTickTimer.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt::test {
namespace {

// --- The HUD combo box: only user picks raise Changed, and the selection follows item changes.

TEST(HudComboBox, ProgrammaticChangesRaiseNoChangeEvent) {
    HudComboBox box(nullptr, 0);
    // The spy is attached before the first item goes in, so its zero covers the five calls that
    // follow, including the first filling and the emptying.
    QSignalSpy changed(&box, &HudComboBox::Changed);
    box.AddItem(QStringLiteral("a"));
    box.AddItems({QStringLiteral("b"), QStringLiteral("c")});
    box.SetItemIndex(2);
    box.SetItems({QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")});
    box.ClearItems();
    EXPECT_EQ(changed.count(), 0);
}

// The index 0 is given while the box is still empty and has to hold until items arrive. Both
// ItemIndex and Qt's own currentIndex are checked, so the two cannot drift apart.
TEST(HudComboBox, DesignedIndexZeroSurvivesTheFirstFilling) {
    HudComboBox box(nullptr, 0);
    box.AddItem(QStringLiteral("4/4"));
    box.AddItem(QStringLiteral("3/4"));
    EXPECT_EQ(box.ItemIndex(), 0);
    EXPECT_EQ(box.SelectedText(), QStringLiteral("4/4"));
    EXPECT_EQ(box.currentIndex(), 0);
}

TEST(HudComboBox, SelectionFollowsItemChanges) {
    struct Case {
        const char* what;
        int selected;
        QStringList newItems;
        int expected;
    };
    const QStringList five = {"a", "b", "c", "d", "e"};
    // The expected index is the smaller of the old index and the new count less one: 4 with one
    // item gives 0, and 1 with no items gives 0 - 1 = -1. Each row starts from a fresh box with
    // five items.
    const Case cases[] = {
        {"index below the new count stays", 2, {"p", "q", "r"}, 2},
        {"index at the new count moves to the last item", 3, {"p", "q", "r"}, 2},
        {"index far beyond moves to the last item", 4, {"p"}, 0},
        {"no items gives -1", 1, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HudComboBox box(nullptr, 0);
        box.SetItems(five);
        box.SetItemIndex(c.selected);
        QSignalSpy changed(&box, &HudComboBox::Changed);
        box.SetItems(c.newItems);
        EXPECT_EQ(box.ItemIndex(), c.expected);
        EXPECT_EQ(box.currentIndex(), c.expected);
        EXPECT_EQ(changed.count(), 0);
    }
}

// Emptying differs from starting empty: a new box holds its designed index for the first filling,
// but after ClearItems the -1 is kept, so adding "c" must not select it.
TEST(HudComboBox, EmptiedBoxStaysUnselectedWhenRefilled) {
    HudComboBox box(nullptr, 0);
    box.SetItems({"a", "b"});
    box.ClearItems();
    EXPECT_EQ(box.ItemIndex(), -1);
    EXPECT_EQ(box.SelectedText(), QString());
    box.SetItems({"c"});
    EXPECT_EQ(box.ItemIndex(), -1);
}

TEST(HudComboBox, UserPicksRaiseChangedOncePerChange) {
    HudComboBox box(nullptr, 0);
    box.SetItems({"a", "b", "c"});
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    QSignalSpy changed(&box, &HudComboBox::Changed);

    // The box starts at index 0, so one Down moves from "a" to "b".
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(box.ItemIndex(), 1);
    EXPECT_EQ(box.SelectedText(), QStringLiteral("b"));

    // A pick of the item already selected is no change.
    box.setCurrentIndex(1);
    EXPECT_EQ(changed.count(), 1);

    // Picking from the open list.
    box.showPopup();
    QAbstractItemView* list = box.view();
    ASSERT_TRUE(list->isVisible());
    // The list opens on the current item "b", so Down highlights "c" and Return takes it and
    // closes the list. The total of 2 shows that the two keys together raise Changed just once.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(box.ItemIndex(), 2);
    EXPECT_EQ(changed.count(), 2);
}

TEST(HudComboBox, ListShowsAtMostEightRows) {
    HudComboBox box;
    // Qt's own default is ten rows, so the eight must come from the control itself.
    EXPECT_EQ(box.maxVisibleItems(), 8);
}

// --- The BPM spin box.

class SpinBoxTest : public ::testing::Test {
  protected:
    // The range is set before the value so that 90 is held against the right bounds. The tests
    // count their steps from this 90. A failed wait here is fatal, and GoogleTest then skips the
    // test body.
    void SetUp() override {
        box.SetRange(10.0f, 512.0f);
        box.SetValue(90.0f);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        box.Editor()->setFocus();
    }

    // Selecting the old text first makes the typed text replace it instead of joining it. Return
    // then commits it, so the value can be checked as soon as this returns.
    void Type(const QString& text) {
        box.Editor()->selectAll();
        QTest::keyClicks(box.Editor(), text);
        QTest::keyClick(box.Editor(), Qt::Key_Return);
    }

    HudSpinBox box;
};

TEST_F(SpinBoxTest, ProgrammaticChangesClampAndRaiseNothing) {
    QSignalSpy changed(&box, &HudSpinBox::Changed);
    // The value keeps its fraction while the text shows a whole number: 120.6 shows as 121, and
    // the tie 62.5 shows as 62. Values out of range move to the nearer bound before they are
    // shown, so 600 is kept and shown as 512.
    const struct {
        float given;
        float kept;
        const char* shown;
    } cases[] = {{600.0f, 512.0f, "512"}, {5.0f, 10.0f, "10"},  {-3.0f, 10.0f, "10"},
                 {120.6f, 120.6f, "121"}, {62.5f, 62.5f, "62"}, {90.0f, 90.0f, "90"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        box.SetValue(c.given);
        EXPECT_FLOAT_EQ(box.Value(), c.kept);
        EXPECT_EQ(box.Text(), QString::fromLatin1(c.shown));
    }
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(SpinBoxTest, TypedNumbersBecomeTheValueClampedWithTheirFraction) {
    QSignalSpy changed(&box, &HudSpinBox::Changed);
    // Five characters and a Return raise one change, since the value is taken on Return and not on
    // each key. The later entries clamp the same way as set values: 1000 becomes 512 and 3 becomes
    // 10.
    Type(QStringLiteral("120.6"));
    EXPECT_FLOAT_EQ(box.Value(), 120.6f);
    EXPECT_EQ(box.Text(), QStringLiteral("121"));
    EXPECT_EQ(changed.count(), 1);

    Type(QStringLiteral("1000"));
    EXPECT_FLOAT_EQ(box.Value(), 512.0f);
    EXPECT_EQ(changed.count(), 2);

    Type(QStringLiteral("3"));
    EXPECT_FLOAT_EQ(box.Value(), 10.0f);
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(SpinBoxTest, TypedTextThatIsNotANumberIsIgnored) {
    QSignalSpy changed(&box, &HudSpinBox::Changed);
    // "12x" must be refused whole, not read as 12. Number parsers commonly accept "nan" and "inf",
    // yet neither is a tempo: infinity would clamp to 512, and NaN compares false against both
    // bounds. After each try the text returns to 90.
    for (const char* text : {"abc", "", "12x", "nan", "inf"}) {
        SCOPED_TRACE(text);
        Type(QString::fromLatin1(text));
        EXPECT_FLOAT_EQ(box.Value(), 90.0f);
        EXPECT_EQ(box.Text(), QStringLiteral("90"));
    }
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(SpinBoxTest, ArrowsAndKeysStepByOneWithinTheRange) {
    QSignalSpy changed(&box, &HudSpinBox::Changed);
    QTest::keyClick(box.Editor(), Qt::Key_Up);
    EXPECT_FLOAT_EQ(box.Value(), 91.0f);
    QTest::keyClick(box.Editor(), Qt::Key_Down);
    QTest::keyClick(box.Editor(), Qt::Key_Down);
    EXPECT_FLOAT_EQ(box.Value(), 89.0f);
    // The arrow rectangles are in the box's own coordinates, so the click goes to the box and not
    // to its editor.
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.UpArrowRect().center());
    EXPECT_FLOAT_EQ(box.Value(), 90.0f);
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.DownArrowRect().center());
    EXPECT_FLOAT_EQ(box.Value(), 89.0f);
    // Up, Down, Down and two arrow clicks are five steps, 91, 90, 89, 90, 89, with one change
    // each.
    EXPECT_EQ(changed.count(), 5);

    // At a bound a step changes nothing and raises nothing.
    box.SetValue(512.0f);
    QTest::keyClick(box.Editor(), Qt::Key_Up);
    EXPECT_FLOAT_EQ(box.Value(), 512.0f);
    box.SetValue(10.0f);
    QTest::mouseClick(&box, Qt::LeftButton, {}, box.DownArrowRect().center());
    EXPECT_FLOAT_EQ(box.Value(), 10.0f);
    EXPECT_EQ(changed.count(), 5);
}

TEST_F(SpinBoxTest, StepKeepsATypedFraction) {
    // A step works on the stored value, not on the shown text: 100.25 plus 1 is 101.25, whereas
    // stepping from the shown "100" would lose the quarter.
    Type(QStringLiteral("100.25"));
    QTest::keyClick(box.Editor(), Qt::Key_Up);
    EXPECT_FLOAT_EQ(box.Value(), 101.25f);
    EXPECT_EQ(box.Text(), QStringLiteral("101"));
}

// A wheel event over the box's text, or over its arrows.
void Wheel(HudSpinBox& box, int angle, Qt::KeyboardModifiers modifiers = {},
           bool overArrows = false) {
    // The text is a child widget and the arrows belong to the box, so the two places need
    // different receivers, each with a position in its own coordinates.
    QWidget* target = overArrows ? static_cast<QWidget*>(&box) : box.Editor();
    const QPointF at = overArrows ? QPointF(box.UpArrowRect().center()) : target->rect().center();
    // The angle counts 120 for one wheel notch, positive when turned away from the user. The pixel
    // delta stays empty, so only the angle can cause a step.
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton,
                      modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

TEST_F(SpinBoxTest, EachWheelNotchIsAStepAndAChange) {
    QSignalSpy changed(&box, &HudSpinBox::Changed);
    // The rows build on one another, so their order matters. With Control a notch moves ten: 88
    // becomes 98, then two notches back give 78. Parts of a notch add up across events: 40 + 40 +
    // 40 makes 120 and one step to 79, leaving no remainder, so the two turns of -60 then make one
    // step back to 78.
    const struct {
        int angle;
        Qt::KeyboardModifiers modifiers;
        float value;
        int changes;  // in all, so far
    } cases[] = {
        {120, {}, 91.0f, 1},
        {-360, {}, 88.0f, 4},  // a fast turn: three notches in one event, three changes
        {120, Qt::ControlModifier, 98.0f, 5},
        {-240, Qt::ControlModifier, 78.0f, 7},
        // A touchpad's eighths of a notch: nothing until they make a whole one.
        {40, {}, 78.0f, 7},
        {40, {}, 78.0f, 7},
        {40, {}, 79.0f, 8},
        {-60, {}, 79.0f, 8},
        {-60, {}, 78.0f, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        Wheel(box, c.angle, c.modifiers);
        EXPECT_FLOAT_EQ(box.Value(), c.value);
        EXPECT_EQ(changed.count(), c.changes);
    }

    // At a bound the wheel changes nothing and raises nothing.
    box.SetValue(512.0f);
    Wheel(box, 120);
    box.SetValue(15.0f);
    // Ten down from 15 would be 5, so the step stops at 10. It still moved the value and counts as
    // the tenth change, while the next notch finds the box at its bound and adds none.
    Wheel(box, -120, Qt::ControlModifier);
    EXPECT_FLOAT_EQ(box.Value(), 10.0f);
    EXPECT_EQ(changed.count(), 10);
    Wheel(box, -120);
    EXPECT_EQ(changed.count(), 10);

    Wheel(box, 120, {}, true);
    EXPECT_FLOAT_EQ(box.Value(), 11.0f);
    EXPECT_EQ(changed.count(), 11);
}

// --- Editing in the spin box: when the user is in it, and how they leave it.

class SpinBoxEditing : public ::testing::Test {
  protected:
    // The box is created before the other field, which puts it first in the tab order that the Tab
    // and Backtab tests use. The window owns the three controls, so the raw pointers need no
    // cleanup. The window must be active, not merely visible, before it can hold the keyboard
    // focus.
    void SetUp() override {
        window.resize(300, 100);
        box = new HudSpinBox(&window);
        box->setGeometry(10, 10, 108, 29);
        box->SetRange(10.0f, 512.0f);
        box->SetValue(90.0f);
        other = new QLineEdit(&window);
        other->setGeometry(150, 10, 100, 29);
        panel = new QWidget(&window);  // takes no focus
        panel->setGeometry(0, 50, 300, 50);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Through the window, so that Qt gives the focus as it does for a user's click.
    void Click(QWidget* control, QPoint at) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, control->mapTo(&window, at));
    }
    void ClickIntoTheBox() { Click(box->Editor(), box->Editor()->rect().center()); }
    // The focus window is looked up again for each key, so keys go where the user's would, even
    // after a test has moved the focus or opened another window.
    static void Keys(const char* keys) {
        for (const char* key = keys; *key != '\0'; ++key) {
            QTest::keyClick(QGuiApplication::focusWindow(), *key);
        }
    }
    static void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(QGuiApplication::focusWindow(), key, modifiers);
    }

    QWidget window;
    HudSpinBox* box = nullptr;
    QLineEdit* other = nullptr;
    QWidget* panel = nullptr;
};

TEST_F(SpinBoxEditing, BeginsWhenTheUserGoesIntoTheBoxNotWhenTheProgramPutsTheFocusThere) {
    QSignalSpy ended(box, &HudSpinBox::EditingEnded);
    box->Editor()->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(box->Editing());
    // Typing into a box the program gave the focus is going into it all the same.
    Keys("1");
    EXPECT_TRUE(box->Editing());
    // Escape ends the editing and drops the typed "1", which is why the text is back at 90.
    Key(Qt::Key_Escape);
    EXPECT_FALSE(box->Editing());
    EXPECT_EQ(box->Text(), QStringLiteral("90"));

    other->setFocus(Qt::OtherFocusReason);
    // Backtab moves the focus as a user would, so editing begins at once, unlike after the
    // setFocus call above.
    Key(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), box->Editor());
    EXPECT_TRUE(box->Editing());
    Key(Qt::Key_Return);
    EXPECT_FALSE(box->Editing());
    // A click on the text of the box that kept the focus.
    ClickIntoTheBox();
    EXPECT_TRUE(box->Editing());
    // The arrows and the panel around the text are the box too.
    Click(box, box->UpArrowRect().center());
    EXPECT_TRUE(box->Editing());
    EXPECT_FLOAT_EQ(box->Value(), 91.0f);
    Click(panel, QPoint(10, 10));
    EXPECT_FALSE(box->Editing());
    // Escape, Return and the click on the panel each ended one edit. Moving the focus after Escape
    // adds nothing, because editing was already over.
    EXPECT_EQ(ended.count(), 3);
}

// The playing engine moves the focus on every tick. When something still does so while the user
// types (it no longer may in the main window), a half-typed "1" of "120" must not become 10 BPM.
TEST_F(SpinBoxEditing, AFocusMoveByTheProgramLeavesTheTypedTextPending) {
    QSignalSpy changed(box, &HudSpinBox::Changed);
    ClickIntoTheBox();
    // Selecting the whole text makes the "1" replace the 90.
    Key(Qt::Key_A, Qt::ControlModifier);
    Keys("1");
    other->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(box->Editing());
    EXPECT_FLOAT_EQ(box->Value(), 90.0f);
    EXPECT_EQ(box->Text(), QStringLiteral("1"));

    ClickIntoTheBox();
    // The click may put the caret anywhere in the text. End moves it behind the pending "1", so
    // typing "20" gives "120".
    Key(Qt::Key_End);
    Keys("20");
    // Leaving the box by the user's own doing takes the typed value.
    Click(panel, QPoint(10, 10));
    EXPECT_FLOAT_EQ(box->Value(), 120.0f);
    EXPECT_EQ(changed.count(), 1);
}

// Switching windows takes the keyboard away but is not leaving the box. Taking the "1" at that
// moment would clamp it to 10; left pending, it is completed by "50" to 150.
TEST_F(SpinBoxEditing, AnotherWindowComingToTheFrontEndsNothing) {
    ClickIntoTheBox();
    Key(Qt::Key_A, Qt::ControlModifier);
    Keys("1");
    QWidget dialog;
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    EXPECT_TRUE(box->Editing());
    EXPECT_FLOAT_EQ(box->Value(), 90.0f);
    dialog.hide();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Keys("50");
    Key(Qt::Key_Return);
    EXPECT_FLOAT_EQ(box->Value(), 150.0f);
}

TEST_F(SpinBoxEditing, LeavingWithoutTypingKeepsATypedFraction) {
    // The box shows 121 for this value. Reading the shown text back on leaving would turn 120.6
    // into 121, so text the user has not touched must not be taken.
    box->SetValue(120.6f);
    ClickIntoTheBox();
    Key(Qt::Key_Tab);
    EXPECT_FALSE(box->Editing());
    EXPECT_FLOAT_EQ(box->Value(), 120.6f);
}

// --- The exception guard and the default error report.

TEST(ExceptionGuard, ReportsTheMessageAndSwallowsTheException) {
    std::vector<std::string> reports;
    ExceptionGuard guard([&](const std::string& message) { reports.push_back(message); });
    // Three runs leave two reports: the first gives the exception's own text, the second returns
    // normally and reports nothing, and the thrown int carries no text and becomes "Unknown
    // error". Each Run returns normally, or the next line would not be reached.
    guard.Run([] { throw std::runtime_error("The device is gone"); });
    guard.Run([] {});
    guard.Run([] { throw 42; });
    EXPECT_EQ(reports, (std::vector<std::string>{"The device is gone", "Unknown error"}));
}

TEST(ExceptionGuard, FailuresWhileAReportIsOpenAreDropped) {
    // A report that runs a nested loop: a failure inside it must not stack a second report.
    std::vector<std::string> reports;
    // The handler needs the guard that is still being built around it, so it goes through a
    // pointer. That pointer must be set before the first failing Run, since the handler
    // dereferences it.
    ExceptionGuard* self = nullptr;
    ExceptionGuard guard([&](const std::string& message) {
        reports.push_back(message);
        self->Run([] { throw std::runtime_error("again"); });
    });
    self = &guard;
    guard.Run([] { throw std::runtime_error("first"); });
    // This second failure must be reported again, which shows that the guard drops failures only
    // until the handler returns.
    guard.Run([] { throw std::runtime_error("second"); });
    EXPECT_EQ(reports, (std::vector<std::string>{"first", "second"}));
}

int VisibleMessageBoxes() {
    int count = 0;
    // Looks at every top-level widget of the process, so a box left open by another test would
    // count too. Closed boxes that still exist are skipped because they are not visible.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) {
            ++count;
        }
    }
    return count;
}

TEST(ErrorBox, ShowsOneCaptionedBoxAtATimeWithoutBlocking) {
    QWidget owner;
    ErrorBox report(&owner);
    report.Show("The device is gone");
    // Of these repeats only the port message is kept: the device message matches the open box, and
    // the second port message matches the one already waiting.
    report.Show("The device is gone");
    report.Show("The port is gone");
    report.Show("The device is gone");
    report.Show("The port is gone");
    ASSERT_TRUE(report.IsOpen());
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    QMessageBox* box = report.OpenBox();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Midi Tronkel"));
    EXPECT_EQ(box->text(), QStringLiteral("The device is gone"));

    // A different message that came meanwhile is kept, once, and shows when the box closes.
    box->accept();
    // Lets pending events run before the next box is looked for. OpenBox is asked again
    // afterwards, because the earlier pointer belongs to the box that was just closed.
    QTest::qWait(0);
    ASSERT_TRUE(report.IsOpen());
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    EXPECT_EQ(report.OpenBox()->text(), QStringLiteral("The port is gone"));
    report.OpenBox()->accept();
    QTest::qWait(0);
    EXPECT_FALSE(report.IsOpen());
    report.Show("Next");
    EXPECT_TRUE(report.IsOpen());
    EXPECT_EQ(report.OpenBox()->text(), QStringLiteral("Next"));
    report.OpenBox()->accept();
}

// A report made untrue is corrected where the user still reads it: in the open box, or in the
// queue; a trouble that is over takes its unread report with it.
TEST(ErrorBox, ACorrectionChangesTheOpenOrWaitingReportAndNothingElse) {
    QWidget owner;
    ErrorBox report(&owner);
    report.Show("The server is not running");
    report.Show("The clock stopped");
    report.Correct("The server is not running", "The device is gone", false);
    ASSERT_TRUE(report.IsOpen());
    QMessageBox* box = report.OpenBox();
    EXPECT_EQ(box->text(), QStringLiteral("The device is gone"));
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    report.Show("The device is gone");  // the tick's own report of it, already shown
    report.Correct("The device is gone", "Playing into A again.", true);
    EXPECT_EQ(box->text(), QStringLiteral("Playing into A again."));
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    EXPECT_EQ(VisibleMessageBoxes(), 1);

    // Waiting: corrected in place, and gone once the trouble is over.
    report.Show("The port is gone");
    report.Correct("The port is gone", "The port is back but silent", false);
    report.Correct("Never reported", "Anything", false);
    box->accept();
    QTest::qWait(0);
    ASSERT_TRUE(report.IsOpen());
    EXPECT_EQ(report.OpenBox()->text(), QStringLiteral("The clock stopped"));
    report.Show("Later");
    report.Correct("The port is back but silent", "Playing into B again.", true);
    report.OpenBox()->accept();
    QTest::qWait(0);
    ASSERT_TRUE(report.IsOpen());
    EXPECT_EQ(report.OpenBox()->text(), QStringLiteral("Later"));
    report.OpenBox()->accept();
    QTest::qWait(0);
    EXPECT_FALSE(report.IsOpen());
    // Closed: a correction opens nothing.
    report.Correct("Later", "Playing into C again.", true);
    EXPECT_FALSE(report.IsOpen());
}

// --- The engine's timer on the window's precise timer.

TEST(QtTickTimer, EnablesDisablesAndSetsTheInterval) {
    // The timer is declared first so that it outlives the adapter working on it.
    PreciseTimer timer;
    timer.setInterval(100);
    QtTickTimer ticker(timer);
    EXPECT_FALSE(ticker.Enabled());
    ticker.SetEnabled(true);
    EXPECT_TRUE(timer.isActive());
    ticker.SetEnabled(true);
    EXPECT_TRUE(timer.isActive());
    // A new interval on a running timer must not stop it; nor may enabling it twice, as above.
    ticker.SetInterval(167);
    EXPECT_EQ(ticker.Interval(), 167u);
    EXPECT_TRUE(timer.isActive());
    ticker.SetEnabled(false);
    EXPECT_FALSE(ticker.Enabled());
}

}  // namespace
}  // namespace mt::test
