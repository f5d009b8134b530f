#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QSignalSpy>
#include <algorithm>

#include "tests/ui/WindowFixture.h"
#include "ui/StepGrid.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt::test {
namespace {

using Grid = WindowFixture;

QStringList ItemsOf(const HudComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i) {
        items << box->itemText(i);
    }
    return items;
}

TEST_F(Grid, ColumnsArePlacedAtTheirPitch) {
    const ControlRec& rec = window->Controls();
    for (int i = 0; i < kStepCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rec.StepLeds[i]->geometry(), QRect(27 + 62 * i, 50, 10, 10));
        EXPECT_EQ(rec.StepCheckBoxes[i]->geometry(), QRect(23 + 62 * i, 63, 120, 19));
        EXPECT_EQ(rec.StepCheckBoxes[i]->text(), QString());
        EXPECT_NE(rec.StepCheckBoxes[i]->focusPolicy() & Qt::ClickFocus, 0);
        const std::array<HudComboBox*, 5> boxes = {rec.LetterBoxes[i], rec.OctaveBoxes[i],
                                                   rec.AccidentalBoxes[i], rec.VelocityBoxes[i],
                                                   rec.DurationBoxes[i]};
        const int ys[] = {85, 110, 135, 160, 185};
        for (std::size_t kind = 0; kind < boxes.size(); ++kind) {
            EXPECT_EQ(boxes[kind]->geometry(), QRect(7 + 62 * i, ys[kind], 60, 22));
            EXPECT_EQ(boxes[kind]->maxVisibleItems(), 8);
            EXPECT_EQ(boxes[kind]->parentWidget(), window->Root1);
        }
        EXPECT_TRUE(rec.StepCheckBoxes[i]->isVisibleTo(window.get()));
    }
    EXPECT_EQ(rec.DurationBoxes[15]->geometry().right(), 996);  // ends at 997
}

TEST_F(Grid, ControlsJoinTheRootLedFirstColumnAfterColumn) {
    const ControlRec& rec = window->Controls();
    QList<QWidget*> expected;
    for (int i = 0; i < kStepCount; ++i) {
        expected << rec.StepLeds[i] << rec.StepCheckBoxes[i] << rec.LetterBoxes[i]
                 << rec.OctaveBoxes[i] << rec.AccidentalBoxes[i] << rec.VelocityBoxes[i]
                 << rec.DurationBoxes[i];
    }
    QList<QWidget*> actual;
    for (QObject* child : window->Root1->children()) {
        if (child->isWidgetType()) {
            actual << static_cast<QWidget*>(child);
        }
    }
    EXPECT_EQ(actual.mid(actual.size() - 112), expected);
}

TEST_F(Grid, StartsWithTheStartItemsAndTheFullLists) {
    const ControlRec& rec = window->Controls();
    for (int i = 0; i < kStepCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(rec.StepCheckBoxes[i]->isChecked());
        EXPECT_EQ(rec.StepLeds[i]->Picture().cacheKey(), window->OffLED->Picture().cacheKey());
        EXPECT_EQ(rec.LetterBoxes[i]->SelectedText(), QStringLiteral("C"));
        EXPECT_EQ(rec.OctaveBoxes[i]->SelectedText(), QStringLiteral("4"));
        EXPECT_EQ(rec.AccidentalBoxes[i]->SelectedText(), QStringLiteral("-"));
        EXPECT_EQ(rec.VelocityBoxes[i]->SelectedText(), QStringLiteral("64"));
        EXPECT_EQ(rec.DurationBoxes[i]->SelectedText(), QStringLiteral("400"));
        EXPECT_EQ(rec.VelocityBoxes[i]->ItemIndex(), 0);  // the first "64", not the seventh
        EXPECT_EQ(rec.DurationBoxes[i]->ItemIndex(), 0);  // the first "400", not the ninth
        EXPECT_EQ(rec.OctaveBoxes[i]->ItemIndex(), 4);
        EXPECT_EQ(ItemsOf(rec.LetterBoxes[i]), (QStringList{"C", "D", "E", "F", "G", "A", "B"}));
        EXPECT_EQ(ItemsOf(rec.OctaveBoxes[i]),
                  (QStringList{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
        EXPECT_EQ(ItemsOf(rec.AccidentalBoxes[i]), (QStringList{"-", "#", "b"}));
        EXPECT_EQ(ItemsOf(rec.VelocityBoxes[i]),
                  (QStringList{"64", "4", "8", "16", "32", "48", "64", "80", "96", "112", "128"}));
        EXPECT_EQ(ItemsOf(rec.DurationBoxes[i]),
                  (QStringList{"400", "50",  "100", "150", "200",  "250",  "300", "350",
                               "400", "450", "500", "550", "600",  "650",  "700", "750",
                               "800", "850", "900", "950", "1000", "2000", "5000"}));
        EXPECT_EQ(window->Grid().NoteNumber(i), 60);
        EXPECT_EQ(window->Grid().VelocityValue(i), 64);
        EXPECT_EQ(window->Grid().DurationValue(i), 400);
    }
}

TEST_F(Grid, PatternOperationsReadTheChosenItems) {
    const ControlRec& rec = window->Controls();
    rec.LetterBoxes[3]->SetItemIndex(5);      // "A"
    rec.OctaveBoxes[3]->SetItemIndex(0);      // "0"
    rec.AccidentalBoxes[3]->SetItemIndex(2);  // "b"
    rec.VelocityBoxes[3]->SetItemIndex(10);   // "128"
    rec.DurationBoxes[3]->SetItemIndex(1);    // "50"
    rec.StepCheckBoxes[3]->setChecked(true);
    EXPECT_TRUE(window->Grid().Plays(3));
    EXPECT_FALSE(window->Grid().Plays(2));
    EXPECT_EQ(window->Grid().NoteNumber(3), 8);
    EXPECT_EQ(window->Grid().VelocityValue(3), 127);
    EXPECT_EQ(window->Grid().DurationValue(3), 50);
}

TEST_F(Grid, AClickAnywhereInAStepsBandTogglesThatStep) {
    Show();
    const ControlRec& rec = window->Controls();
    const int y = 63 + 9;
    for (int step = 0; step < kStepCount; ++step) {
        const int left = 23 + 62 * step;
        const int right = step == kStepCount - 1 ? 999 : left + 61;
        for (const int x : {left, left + 10, left + 40, right}) {
            SCOPED_TRACE(testing::Message() << "step " << step << " x " << x);
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(x, y));
            for (int other = 0; other < kStepCount; ++other) {
                EXPECT_EQ(rec.StepCheckBoxes[other]->isChecked(), other == step);
            }
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(x, y));
            EXPECT_FALSE(rec.StepCheckBoxes[step]->isChecked());
        }
    }
    // Left of the first square, nothing.
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, QPoint(20, y));
    for (int step = 0; step < kStepCount; ++step) {
        EXPECT_FALSE(rec.StepCheckBoxes[step]->isChecked());
    }
}

TEST_F(Grid, ThreeFourHidesTheLastFourColumnsKeepingTheirState) {
    Show();
    ControlRec& rec = window->Controls();
    rec.StepCheckBoxes[13]->setChecked(true);
    rec.LetterBoxes[14]->SetItemIndex(3);
    window->Grid().SetStepLed(12, true);

    window->MeasureSelectionComboBox->setFocus();
    QTest::keyClick(window->MeasureSelectionComboBox, Qt::Key_Down);  // the user picks "3/4"
    EXPECT_EQ(window->MeasureSelectionComboBox->SelectedText(), QStringLiteral("3/4"));
    EXPECT_EQ(rec.BeatsPerMeasure, 3);
    for (int step = 0; step < kStepCount; ++step) {
        SCOPED_TRACE(step);
        const bool shown = step < 12;
        const std::array<QWidget*, 7> column = {rec.StepCheckBoxes[step],  rec.StepLeds[step],
                                                rec.LetterBoxes[step],     rec.OctaveBoxes[step],
                                                rec.AccidentalBoxes[step], rec.VelocityBoxes[step],
                                                rec.DurationBoxes[step]};
        for (QWidget* control : column) {
            EXPECT_EQ(control->isVisibleTo(window.get()), shown);
        }
    }

    QTest::keyClick(window->MeasureSelectionComboBox, Qt::Key_Up);  // back to "4/4"
    EXPECT_EQ(rec.BeatsPerMeasure, 4);
    for (int step = 12; step < kStepCount; ++step) {
        EXPECT_TRUE(rec.StepCheckBoxes[step]->isVisibleTo(window.get()));
        EXPECT_TRUE(rec.DurationBoxes[step]->isVisibleTo(window.get()));
    }
    EXPECT_TRUE(rec.StepCheckBoxes[13]->isChecked());
    EXPECT_EQ(rec.LetterBoxes[14]->SelectedText(), QStringLiteral("F"));
    EXPECT_EQ(rec.StepLeds[12]->Picture().cacheKey(), window->RedLED->Picture().cacheKey());
}

// The chase: which LEDs are lit after each tick, where the focus is, what was sent.
TEST_F(Grid, PlayingTicksLightTheChaseFocusTheStepAndSendItsNotes) {
    Show();
    ControlRec& rec = window->Controls();
    rec.StepCheckBoxes[0]->setChecked(true);
    rec.DurationBoxes[0]->SetItemIndex(1);  // 50 ms
    rec.StepCheckBoxes[2]->setChecked(true);
    rec.LetterBoxes[2]->SetItemIndex(1);      // "D"
    rec.AccidentalBoxes[2]->SetItemIndex(1);  // "#"
    rec.VelocityBoxes[2]->SetItemIndex(8);    // "96"
    sender.chosen = 3;

    const auto lit = [&](int step) {
        return rec.StepLeds[step]->Picture().cacheKey() == window->RedLED->Picture().cacheKey();
    };

    QTest::mouseClick(window->ButtonPlay, Qt::LeftButton, {}, QPoint(16, 16));
    clock.now = 1000;
    Tick();  // step 0
    EXPECT_TRUE(lit(0));
    EXPECT_FALSE(lit(15));
    EXPECT_EQ(window->focusWidget(), rec.StepCheckBoxes[0]);
    EXPECT_TRUE(rec.StepCheckBoxes[0]->ShowsGlow());
    EXPECT_EQ(sender.sent, (std::vector<SentMessage>{{3, 0x90, 60, 64}}));

    clock.now = 1167;
    Tick();  // step 1: step 0's 50 ms note ends first
    EXPECT_TRUE(lit(1));
    EXPECT_FALSE(lit(0));
    EXPECT_EQ(window->focusWidget(), rec.StepCheckBoxes[1]);
    EXPECT_FALSE(rec.StepCheckBoxes[0]->ShowsGlow());

    clock.now = 1334;
    Tick();  // step 2: D# in octave 4 at velocity 96
    EXPECT_TRUE(lit(2));
    EXPECT_FALSE(lit(1));
    EXPECT_EQ(sender.sent,
              (std::vector<SentMessage>{{3, 0x90, 60, 64}, {3, 0x80, 60, 127}, {3, 0x90, 63, 96}}));

    QTest::mouseClick(window->ButtonStop, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(sender.sent.back(), (SentMessage{3, 0x80, 63, 127}));
    for (int step = 0; step < kStepCount; ++step) {
        EXPECT_FALSE(lit(step));
    }
}

TEST_F(Grid, IdleTicksTouchNothing) {
    Show();
    window->Controls().StepCheckBoxes[0]->setChecked(true);
    QWidget* focusBefore = window->focusWidget();
    Tick();
    Tick();
    EXPECT_EQ(window->Engine().StepPosition, 3);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(window->focusWidget(), focusBefore);
}

TEST_F(Grid, GlowFollowsThePlayedStepWhileAnotherWindowIsActive) {
    Show();
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_FALSE(window->isActiveWindow());

    window->ButtonPlayClick();
    Tick();
    Tick();  // step 1
    HudCheckBox* played = window->Controls().StepCheckBoxes[1];
    EXPECT_EQ(window->focusWidget(), played);
    EXPECT_TRUE(played->ShowsGlow());

    // And it is drawn: orange pixels around the square of the played step only.
    const auto orangePixels = [](QWidget* box) {
        const QImage image = box->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < 24; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 150 && c.green() > 70 && c.green() < 190 && c.blue() < 110) {
                    ++count;
                }
            }
        }
        return count;
    };
    EXPECT_GT(orangePixels(played), 10);
    EXPECT_EQ(orangePixels(window->Controls().StepCheckBoxes[0]), 0);
}

// Pixels in the accent orange of the check mark and the focus glow.
int OrangePixels(const QImage& image, const QRect& area) {
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 150 && c.green() > 70 && c.green() < 190 && c.blue() < 110) {
                ++count;
            }
        }
    }
    return count;
}

int OrangePixels(QWidget* control) {
    const QImage image = control->grab().toImage();
    return OrangePixels(image, image.rect());
}

// A keyboard user sees which box they are in: its outline takes the check box glow's orange.
TEST_F(Grid, TheFocusedBoxShowsItInTheGlowsOrange) {
    Show();
    HudComboBox* octave = window->Controls().OctaveBoxes[3];
    HudComboBox* measure = window->MeasureSelectionComboBox;
    EXPECT_EQ(OrangePixels(octave), 0);
    EXPECT_EQ(OrangePixels(measure), 0);

    octave->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(octave->ShowsFocus());
    // At least the outline all round (60 x 22, rounded corners).
    EXPECT_GT(OrangePixels(octave), 120);

    measure->setFocus(Qt::TabFocusReason);
    EXPECT_GT(OrangePixels(measure), 100);
    EXPECT_FALSE(octave->ShowsFocus());
    EXPECT_EQ(OrangePixels(octave), 0);
}

// Eight rows at a time: a longer list shows a scroll bar, a shorter one none. The grid's boxes
// are made before they join the window, which once switched their scroll bars off for good.
TEST_F(Grid, LongListsShowThatTheyScroll) {
    Show();
    const ControlRec& rec = window->Controls();
    const struct {
        HudComboBox* box;
        bool scrolls;
    } cases[] = {{rec.DurationBoxes[0], true},    {rec.VelocityBoxes[7], true},
                 {rec.OctaveBoxes[15], true},     {rec.LetterBoxes[0], false},
                 {rec.AccidentalBoxes[0], false}, {window->MeasureSelectionComboBox, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.box->objectName().toStdString());
        c.box->showPopup();
        const QScrollBar* bar = c.box->view()->verticalScrollBar();
        EXPECT_EQ(bar->isVisible(), c.scrolls);
        if (c.scrolls) {
            EXPECT_EQ(bar->maximum(), c.box->count() - 8);
            // Thin, and inside the list the width of the box.
            EXPECT_LE(bar->width(), 10);
            EXPECT_EQ(c.box->view()->window()->width(), c.box->width());
        }
        c.box->hidePopup();
    }
}

TEST_F(Grid, TheHighlightedItemsTextStaysInPlace) {
    Show();
    // "64" is the velocity list's first item, highlighted when the list opens, and its seventh.
    HudComboBox* box = window->Controls().VelocityBoxes[2];
    box->showPopup();
    QAbstractItemView* list = box->view();
    const QImage image = list->viewport()->grab().toImage();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect seventh = list->visualRect(list->model()->index(6, 0));
    ASSERT_EQ(box->itemText(6), box->itemText(0));
    EXPECT_GT(OrangePixels(image, first), first.width() * first.height() / 2);
    EXPECT_EQ(OrangePixels(image, seventh), 0);

    const auto leftmostText = [&image](const QRect& row) {
        for (int x = row.left(); x <= row.right(); ++x) {
            for (int y = row.top(); y <= row.bottom(); ++y) {
                const QColor c = image.pixelColor(x, y);
                if (std::min({c.red(), c.green(), c.blue()}) > 150) {
                    return x;
                }
            }
        }
        return -1;
    };
    EXPECT_GE(leftmostText(first), 0);
    EXPECT_EQ(leftmostText(first), leftmostText(seventh));
    box->hidePopup();
}

TEST_F(Grid, ATickLeavesAnOpenDropDownOpenAndThePickStands) {
    Show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->ButtonPlayClick();
    HudComboBox* letters = window->Controls().LetterBoxes[5];
    QSignalSpy changed(letters, &HudComboBox::Changed);
    letters->showPopup();
    QAbstractItemView* list = letters->view();
    ASSERT_TRUE(list->isVisible());

    Tick();
    Tick();
    QApplication::processEvents();
    EXPECT_TRUE(list->isVisible());

    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    Tick();
    QTest::keyClick(list, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_FALSE(list->isVisible());
    EXPECT_EQ(letters->SelectedText(), QStringLiteral("E"));
    EXPECT_EQ(window->Grid().NoteNumber(5), 64);
    Tick();
    EXPECT_EQ(window->focusWidget(), window->Controls().StepCheckBoxes[3]);
}

}  // namespace
}  // namespace mt::test
