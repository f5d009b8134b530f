#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <fstream>

#include "pattern/PatternFormat.h"
#include "tests/settings/TempFolder.h"
#include "tests/support/FakeTime.h"
#include "tests/support/RecordingSender.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt::test {
namespace {

namespace fs = std::filesystem;

// A main window whose file dialog is replaced by an answer the test gives, and whose plain
// message box is captured. Timer1 is pushed an hour out so that only the ticks a test makes
// happen.
class PatternWindow : public ::testing::Test {
  protected:
    static constexpr int kFarAway = 3'600'000;

    std::unique_ptr<TMidiTronkel> MakeWindow() {
        WindowServices services{sender, clock};
        services.ReportError = [this](const std::string& message) { reports.push_back(message); };
        services.ShowMessage = [this](const std::string& text) { messages.push_back(text); };
        services.ChoosePatternFile = [this](bool save, const std::string& proposal) {
            asked.push_back({save, proposal});
            return answer;
        };
        auto made = std::make_unique<TMidiTronkel>(std::move(services));
        made->Timer1->setInterval(kFarAway);
        return made;
    }

    void SetUp() override { window = MakeWindow(); }

    void Tick(TMidiTronkel& w) {
        QMetaObject::invokeMethod(w.Timer1, "timeout", Qt::DirectConnection);
    }

    // A pattern through the controls themselves, as a user leaves them.
    void SetControls(TMidiTronkel& w) {
        const ControlRec& rec = w.Controls();
        rec.StepCheckBoxes[0]->setChecked(true);
        rec.StepCheckBoxes[5]->setChecked(true);
        rec.StepCheckBoxes[14]->setChecked(true);
        rec.LetterBoxes[5]->SetItemIndex(4);      // G
        rec.OctaveBoxes[5]->SetItemIndex(9);      // 9
        rec.AccidentalBoxes[5]->SetItemIndex(1);  // #
        rec.VelocityBoxes[5]->SetItemIndex(10);
        rec.DurationBoxes[5]->SetItemIndex(22);
        rec.LetterBoxes[14]->SetItemIndex(6);
        rec.DurationBoxes[9]->SetItemIndex(3);
        w.MeasureSelectionComboBox->SetItemIndex(1);
        w.MeasureSelectionComboBoxChange();
        w.SpinBox1->SetValue(133.0f);
        w.SpinBox1Change();
    }

    // What the controls show, for comparing two windows or one window before and after.
    static std::vector<int> ControlState(TMidiTronkel& w) {
        const ControlRec& rec = w.Controls();
        std::vector<int> state;
        for (int step = 0; step < kStepCount; ++step) {
            state.insert(
                state.end(),
                {rec.StepCheckBoxes[step]->isChecked() ? 1 : 0, rec.LetterBoxes[step]->ItemIndex(),
                 rec.OctaveBoxes[step]->ItemIndex(), rec.AccidentalBoxes[step]->ItemIndex(),
                 rec.VelocityBoxes[step]->ItemIndex(), rec.DurationBoxes[step]->ItemIndex(),
                 rec.StepCheckBoxes[step]->isVisibleTo(&w) ? 1 : 0});
        }
        state.push_back(w.MeasureSelectionComboBox->ItemIndex());
        state.push_back(rec.BeatsPerMeasure);
        state.push_back(static_cast<int>(w.SpinBox1->Value() * 100));
        state.push_back(static_cast<int>(w.Ticker().Interval()));
        return state;
    }

    void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }

    RecordingSender sender;
    FakeClock clock;
    std::vector<std::string> reports;
    std::vector<std::string> messages;
    std::vector<std::pair<bool, std::string>> asked;
    std::string answer;
    TempFolder temp;
    std::unique_ptr<TMidiTronkel> window;
};

TEST_F(PatternWindow, OffersOpenAndSaveOnShortcutsAndInThePanelMenu) {
    ASSERT_NE(window->OpenPatternAction, nullptr);
    ASSERT_NE(window->SavePatternAction, nullptr);
    EXPECT_EQ(window->OpenPatternAction->text(), QString::fromUtf8("Open Pattern\u2026"));
    EXPECT_EQ(window->SavePatternAction->text(), QString::fromUtf8("Save Pattern\u2026"));
    EXPECT_EQ(window->OpenPatternAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
    EXPECT_EQ(window->SavePatternAction->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
    EXPECT_TRUE(window->actions().contains(window->OpenPatternAction));
    EXPECT_TRUE(window->actions().contains(window->SavePatternAction));
    const QList<QAction*> menu = window->PanelMenu->actions();
    EXPECT_EQ(menu.mid(0, 2),
              (QList<QAction*>{window->OpenPatternAction, window->SavePatternAction}));

    // The keys work wherever the focus is, also on the step the chase has just focused.
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->ButtonPlayClick();
    Tick(*window);
    ASSERT_EQ(QApplication::focusWidget(), window->Controls().StepCheckBoxes[0]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_FALSE(asked[0].first);
    EXPECT_TRUE(asked[1].first);
    // A cancelled dialog changes nothing and reports nothing.
    EXPECT_TRUE(reports.empty());
}

TEST_F(PatternWindow, ARightClickOnTheBareBackgroundOpensTheMenu) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto rightClick = [&](QWidget* target, QPoint at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
        QApplication::sendEvent(target, &event);
    };
    // A check box passes the right click up to the panel, which offers nothing over a control.
    rightClick(window->Controls().StepCheckBoxes[3], QPoint(5, 5));
    EXPECT_FALSE(window->PanelMenu->isVisible());
    rightClick(window->Root1, QPoint(400, 20));  // on the tool bar
    EXPECT_FALSE(window->PanelMenu->isVisible());

    rightClick(window->Root1, QPoint(800, 230));
    ASSERT_TRUE(window->PanelMenu->isVisible());
    window->PanelMenu->actions().constFirst()->trigger();
    window->PanelMenu->hide();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_FALSE(asked[0].first);
}

TEST_F(PatternWindow, SavedPatternOpensInAFreshWindowAsItWasLeft) {
    SetControls(*window);
    answer = (temp.path() / "round trip.mid").string();
    window->SavePatternAction->trigger();
    ASSERT_TRUE(reports.empty()) << reports.front();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_pair(true, QDir::home().filePath("pattern.mid").toStdString()));

    // As after a restart: a new window, at its start values, opens the file.
    auto fresh = MakeWindow();
    ASSERT_NE(ControlState(*fresh), ControlState(*window));
    fresh->OpenPatternAction->trigger();
    ASSERT_TRUE(reports.empty()) << reports.front();
    EXPECT_EQ(ControlState(*fresh), ControlState(*window));
    EXPECT_EQ(fresh->Ticker().Interval(), IntervalForBpm(133.0f));
    EXPECT_TRUE(messages.empty());

    // The folder is remembered for the run: the next save offers the same file again.
    window->SavePatternAction->trigger();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[2], std::make_pair(true, answer));
}

TEST_F(PatternWindow, ADroppedMidiFileOpens) {
    PatternData pattern;
    pattern.Bpm = 200;
    pattern.Steps[2].Plays = true;
    pattern.Steps[2].Octave = 7;
    const fs::path file = temp.path() / "dropped.MID";
    WriteBytes(file, EncodePatternFile(pattern));

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    QDragEnterEvent enter(QPoint(500, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(500, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    QCoreApplication::processEvents();
    window->Timer1->setInterval(kFarAway);

    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(window->Controls().StepCheckBoxes[2]->isChecked());
    EXPECT_EQ(window->Controls().OctaveBoxes[2]->ItemIndex(), 7);
    EXPECT_EQ(window->SpinBox1->Value(), 200.0f);

    // Anything else is not taken: other files, several files, no file.
    QMimeData text;
    text.setUrls({QUrl::fromLocalFile(QString::fromStdString((temp.path() / "a.txt").string()))});
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(QStringLiteral("/a.mid")),
                 QUrl::fromLocalFile(QStringLiteral("/b.mid"))});
    QMimeData words;
    words.setText(QStringLiteral("a.mid"));
    for (QMimeData* refused : {&text, &two, &words}) {
        QDragEnterEvent other(QPoint(500, 100), Qt::CopyAction, refused, Qt::LeftButton,
                              Qt::NoModifier);
        other.ignore();
        QApplication::sendEvent(window.get(), &other);
        EXPECT_FALSE(other.isAccepted());
    }
}

TEST_F(PatternWindow, AFileThatCannotBeOpenedLeavesEverythingAsItWas) {
    SetControls(*window);
    const std::vector<int> before = ControlState(*window);

    PatternData pattern;
    pattern.Steps[1].Plays = true;
    std::vector<std::uint8_t> bytes = EncodePatternFile(pattern);
    bytes.resize(bytes.size() - 5);
    const fs::path cut = temp.path() / "cut.mid";
    WriteBytes(cut, bytes);
    answer = cut.string();
    window->OpenPatternAction->trigger();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].rfind("Could not open \"" + cut.string() + "\": a chunk claims", 0), 0u)
        << reports[0];
    EXPECT_EQ(ControlState(*window), before);

    answer = (temp.path() / "missing.mid").string();
    window->OpenPatternAction->trigger();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], "Could not open \"" + answer + "\": No such file or directory.");
    EXPECT_EQ(ControlState(*window), before);
}

// What the user asked for is answered every time: the same failure twice is two reports, or the
// second attempt would look like a success.
TEST_F(PatternWindow, TheSameFailureTwiceIsReportedTwice) {
    const fs::path damaged = temp.path() / "damaged.mid";
    WriteBytes(damaged, {'M', 'T', 'h', 'd', 0, 0});
    struct Case {
        const char* what;
        std::string file;
        QAction* action;
    };
    const Case cases[] = {
        {"opening a damaged file", damaged.string(), window->OpenPatternAction},
        // A file where a folder should be: refused to root as well.
        {"saving where no folder can be", (damaged / "p.mid").string(), window->SavePatternAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.clear();
        answer = c.file;
        c.action->trigger();
        c.action->trigger();
        ASSERT_EQ(reports.size(), 2u);
        EXPECT_EQ(reports[0], reports[1]);
    }
}

TEST_F(PatternWindow, AForeignFileOpensWithOneMessageOfWhatWasNotKept) {
    // Format 0, 96 ticks per quarter, no tempo: a note on channel 1 at step 1, one on channel 3.
    const std::vector<std::uint8_t> file = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0,    0,    0,    1,   0, 96,  //
        'M',  'T',  'r',  'k',  0,    0,    0,    20,                                  //
        0x18, 0x90, 0x40, 0x60, 0x00, 0x92, 0x30, 0x60,                                //
        0x30, 0x80, 0x40, 0x00, 0x00, 0x82, 0x30, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const fs::path path = temp.path() / "foreign.mid";
    WriteBytes(path, file);
    answer = path.string();
    window->OpenPatternAction->trigger();
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Opened \"" + path.string() +
                               "\", but the grid could not keep 1 note on channels other than 1.");
    EXPECT_TRUE(window->Controls().StepCheckBoxes[1]->isChecked());
    EXPECT_EQ(window->SpinBox1->Value(), 120.0f);
}

TEST_F(PatternWindow, OpeningWhilePlayingPlaysTheNewPatternFromTheNextTick) {
    window->Controls().StepCheckBoxes[3]->setChecked(true);  // C 4 on step 3
    window->ButtonPlayClick();
    Tick(*window);
    Tick(*window);
    Tick(*window);  // steps 0, 1, 2
    ASSERT_EQ(window->Engine().StepPosition, 3);

    PatternData pattern;
    pattern.Bpm = 240;
    pattern.Steps[3].Plays = true;
    pattern.Steps[3].NoteLetter = 1;  // D
    pattern.Steps[3].Octave = 5;
    pattern.Steps[3].Velocity = 9;  // 112
    const fs::path file = temp.path() / "live.mid";
    WriteBytes(file, EncodePatternFile(pattern));
    answer = file.string();
    sender.sent.clear();
    window->OpenPatternAction->trigger();
    ASSERT_TRUE(reports.empty()) << reports.front();
    // The tempo went through the BPM box's own handler: the timer runs at the new interval.
    EXPECT_EQ(window->SpinBox1->Value(), 240.0f);
    EXPECT_EQ(window->Ticker().Interval(), 62u);
    EXPECT_TRUE(window->Timer1->isActive());
    window->Timer1->setInterval(kFarAway);

    EXPECT_EQ(window->Engine().PlayState, "Play");
    EXPECT_EQ(window->Engine().StepPosition, 3);
    Tick(*window);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0], (SentMessage{0, 0x90, 74, 112}));
}

// The real dialog: in the normal look, and typing into it works while the chase moves the
// focus in the main window at every tick.
TEST_F(PatternWindow, TheRealSaveDialogTakesTypingWhilePlaying) {
    WindowServices services{sender, clock};
    services.ReportError = [this](const std::string& message) { reports.push_back(message); };
    TMidiTronkel real(std::move(services));
    real.Timer1->setInterval(kFarAway);
    real.show();
    real.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&real));
    real.Controls().StepCheckBoxes[0]->setChecked(true);
    real.ButtonPlayClick();
    Tick(real);

    const fs::path typed = temp.path() / "typed";
    bool checked = false;
    const auto typeIntoDialog = [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Not the HUD look: no parent to take the window's style sheet from, a light palette.
        EXPECT_EQ(dialog->parentWidget(), nullptr);
        EXPECT_GT(dialog->palette().color(QPalette::Window).lightness(), 128);
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Save Pattern"));
        // The window system activates the dialog a moment after it shows.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == dialog; }));
        for (int i = 0; i < 5; ++i) {
            Tick(real);
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            ASSERT_TRUE(dialog->isAncestorOf(focus)) << focus->metaObject()->className();
            QTest::keyClick(focus, i == 0 ? Qt::Key_A : Qt::Key_B);
        }
        // The chase went on while the dialog was open.
        EXPECT_EQ(real.Engine().StepPosition, 6);
        auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->text().endsWith(QStringLiteral("abbbb"))) << name->text().toStdString();
        name->setText(QString::fromStdString(typed.string()));
        QTest::keyClick(name, Qt::Key_Return);
        checked = true;
    };
    QTimer::singleShot(0, [&] {
        typeIntoDialog();
        // A failed check must not leave the dialog waiting for a user.
        if (QWidget* left = QApplication::activeModalWidget()) {
            left->close();
        }
    });
    real.SavePatternAction->trigger();
    ASSERT_TRUE(checked);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(fs::exists(temp.path() / "typed.mid"));
}

}  // namespace
}  // namespace mt::test
