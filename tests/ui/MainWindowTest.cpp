#include <QAbstractButton>
#include <QApplication>
#include <QGraphicsEffect>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStyleHints>
#include <QWheelEvent>
#include <algorithm>
#include <functional>

#include "tests/ui/WindowFixture.h"
#include "ui/StepGrid.h"
#include "ui/ToolBar.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"
#include "ui/controls/InnerGlowEffect.h"
#include "ui/controls/ReflectionEffect.h"

namespace mt::test {
namespace {

using MainWindow = WindowFixture;

TEST_F(MainWindow, IsTheFramelessFixedSizeWindowNamedMidiTronkel) {
    EXPECT_EQ(window->objectName(), QStringLiteral("MidiTronkel"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("MidiTronkel"));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(window->size(), QSize(1000, 260));
    EXPECT_EQ(window->minimumSize(), QSize(1000, 260));
    EXPECT_EQ(window->maximumSize(), QSize(1000, 260));
    EXPECT_EQ(window->Root1->objectName(), QStringLiteral("Root1"));
    EXPECT_EQ(window->Root1->geometry(), QRect(0, 0, 1000, 260));
    EXPECT_EQ(window->pos(), QPoint(100, 100));
}

TEST_F(MainWindow, EveryDesignedControlHasItsNamePlaceSizeAndHint) {
    struct Row {
        const char* name;
        const char* parent;
        QRect place;
        const char* hint;
    };
    const Row rows[] = {
        {"ToolBar1", "Root1", {0, 0, 1000, 40}, ""},
        {"CloseButton1", "ToolBar1", {976, 6, 20, 20}, "Exit MidiTronkel"},
        {"PayPal", "ToolBar1", {858, 3, 86, 34}, "Donate ! !"},
        {"AppTitle", "ToolBar1", {-15, 6, 129, 31}, ""},
        {"CircleButton1", "ToolBar1", {957, 17, 19, 20}, "Help"},
        {"SpinBox1", "Root1", {80, 215, 108, 29}, "BPM"},
        {"RoundButton1", "Root1", {190, 215, 73, 29}, "Tap to change BPM"},
        {"MidiDeviceComboBox", "Root1", {329, 217, 243, 23}, "Choose MIDI device"},
        {"ButtonStop", "Root1", {45, 213, 33, 33}, "Stop playback"},
        {"RedLED", "Root1", {19, 5, 10, 10}, ""},
        {"MeasureSelectionComboBox", "Root1", {268, 217, 56, 23}, "Choose 4/4 or 3/4"},
        {"OffLED", "Root1", {14, 5, 10, 10}, ""},
        {"ButtonPlay", "Root1", {8, 213, 33, 33}, "Playback"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(row.name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.parent));
        EXPECT_EQ(control->geometry(), row.place);
        EXPECT_EQ(control->toolTip(), QString::fromUtf8(row.hint));
    }

    // Creation order is stacking order: the designed controls, then the grid over them.
    QStringList order;
    for (QObject* child : window->Root1->children()) {
        if (child->isWidgetType()) {
            order << child->objectName();
        }
    }
    // The Link mark, made with the leaders' switches, lies between them and the grid.
    EXPECT_EQ(order.indexOf(QStringLiteral("LinkMark")), 9);
    order.removeOne(QStringLiteral("LinkMark"));
    const QStringList designed = {"ToolBar1",
                                  "SpinBox1",
                                  "RoundButton1",
                                  "MidiDeviceComboBox",
                                  "ButtonStop",
                                  "RedLED",
                                  "MeasureSelectionComboBox",
                                  "OffLED",
                                  "ButtonPlay",
                                  "StepLed0"};
    EXPECT_EQ(order.mid(0, designed.size()), designed);
    EXPECT_EQ(order.size(), 9 + 112);
}

TEST_F(MainWindow, ReflectionsGlowAndPictures) {
    const struct {
        const char* control;
        const char* effect;
    } reflections[] = {{"ButtonStop", "ReflectionEffect1"},
                       {"ButtonPlay", "ReflectionEffect2"},
                       {"SpinBox1", "ReflectionEffect3"},
                       {"RoundButton1", "ReflectionEffect4"},
                       {"MeasureSelectionComboBox", "ReflectionEffect5"},
                       {"MidiDeviceComboBox", "ReflectionEffect7"}};
    for (const auto& r : reflections) {
        SCOPED_TRACE(r.control);
        auto* control = window->findChild<QWidget*>(QString::fromLatin1(r.control));
        auto* effect = qobject_cast<ReflectionEffect*>(control->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_EQ(effect->objectName(), QString::fromLatin1(r.effect));
        EXPECT_DOUBLE_EQ(effect->Opacity(), 0.5);
        EXPECT_DOUBLE_EQ(effect->Offset(), 0.0);
        EXPECT_DOUBLE_EQ(effect->Length(), 0.5);
    }

    EXPECT_EQ(window->PayPal->graphicsEffect(), window->InnerGlowEffect1);
    EXPECT_EQ(window->InnerGlowEffect1->objectName(), QStringLiteral("InnerGlowEffect1"));
    EXPECT_FALSE(window->InnerGlowEffect1->isEnabled());
    EXPECT_EQ(window->InnerGlowEffect1->GlowColor().rgba(), 0xFFFFB900u);

    const struct {
        ImageView* image;
        QSize size;
    } pictures[] = {{window->AppTitle, {100, 16}},  {window->ButtonPlay, {32, 32}},
                    {window->ButtonStop, {32, 32}}, {window->RedLED, {27, 26}},
                    {window->OffLED, {27, 26}},     {window->PayPal, {304, 125}}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.image->objectName().toStdString());
        EXPECT_EQ(p.image->Picture().size(), p.size);
    }
    // The donate picture is scaled down to fit its box, the LED templates are hidden.
    EXPECT_LE(window->PayPal->PictureRect().width(), 86.0);
    EXPECT_FALSE(window->RedLED->isVisibleTo(window.get()));
    EXPECT_FALSE(window->OffLED->isVisibleTo(window.get()));
    EXPECT_TRUE(window->OffLED->Mirrored());
}

TEST_F(MainWindow, StartUpSetsTempoPositionMeasureAndTimer) {
    EXPECT_EQ(window->Timer1->objectName(), QStringLiteral("Timer1"));
    EXPECT_EQ(window->Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_FLOAT_EQ(window->SpinBox1->Value(), 90.0f);
    EXPECT_EQ(window->SpinBox1->Text(), QStringLiteral("90"));
    EXPECT_EQ(window->Engine().StepPosition, 1);
    EXPECT_EQ(window->Engine().PlayState, "");
    EXPECT_EQ(window->Controls().BeatsPerMeasure, 4);
    EXPECT_EQ(window->MeasureSelectionComboBox->count(), 2);
    EXPECT_EQ(window->MeasureSelectionComboBox->itemText(0), QStringLiteral("4/4"));
    EXPECT_EQ(window->MeasureSelectionComboBox->itemText(1), QStringLiteral("3/4"));
    EXPECT_EQ(window->MeasureSelectionComboBox->SelectedText(), QStringLiteral("4/4"));
    EXPECT_EQ(window->MidiDeviceComboBox->ItemIndex(), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(MainWindow, DesignedIntervalIsTheTempoOfNinetyBpm) {
    // The fixture moved the interval; a fresh window shows what start-up set.
    TMidiTronkel fresh(WindowServices{sender, clock, {}, {}, {}, {}});
    EXPECT_EQ(fresh.Timer1->interval(), 167);
}

TEST_F(MainWindow, PlayAndStopImagesDriveTheTransport) {
    Show();
    QTest::mouseClick(window->ButtonPlay, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(window->Engine().PlayState, "Play");
    EXPECT_EQ(window->Engine().StepPosition, 0);
    EXPECT_TRUE(window->Timer1->isActive());
    QTest::mouseClick(window->ButtonStop, Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(window->Engine().PlayState, "Stop");
    EXPECT_FALSE(window->Timer1->isActive());
}

TEST_F(MainWindow, ToolBarButtonsAndDonateImageCallTheirHooks) {
    Show();
    QTest::mouseClick(window->CircleButton1, Qt::LeftButton, {}, QPoint(9, 10));
    EXPECT_EQ(helpCalls, 1);
    QTest::mouseClick(window->PayPal, Qt::LeftButton, {}, QPoint(43, 17));
    EXPECT_EQ(donateCalls, 1);

    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(window->PayPal, &enter);
    EXPECT_TRUE(window->InnerGlowEffect1->isEnabled());
    // A click opens the page and leaves the glow as it is.
    QTest::mouseClick(window->PayPal, Qt::LeftButton, {}, QPoint(43, 17));
    EXPECT_EQ(donateCalls, 2);
    EXPECT_TRUE(window->InnerGlowEffect1->isEnabled());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(window->PayPal, &leave);
    EXPECT_FALSE(window->InnerGlowEffect1->isEnabled());
}

TEST_F(MainWindow, OnlyThePressOnTheBarsOwnSurfaceMovesTheWindow) {
    Show();
    QSignalSpy moves(window->ToolBar1, &ToolBar::MouseDown);
    // Window points on the bar: its empty surface, then each control lying on it.
    QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, QPoint(500, 20));
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, QPoint(500, 20));
    EXPECT_EQ(moves.count(), 1);
    for (const QPoint at : {QPoint(40, 20), QPoint(900, 20), QPoint(966, 27), QPoint(986, 16)}) {
        SCOPED_TRACE(at.x());
        QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, at);
        QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, at);
        EXPECT_EQ(moves.count(), 1);
    }
    EXPECT_EQ(helpCalls, 1);  // the press at (966, 27) was the help button's
}

TEST_F(MainWindow, CloseButtonClosesTheWindowSilencesNotesAndTerminates) {
    Show();
    window->Controls().StepCheckBoxes[0]->setChecked(true);
    window->ButtonPlayClick();
    Tick();
    ASSERT_EQ(sender.sent.size(), 1u);
    QTest::mouseClick(window->CloseButton1, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(terminateCalls, 1);
    EXPECT_EQ(sender.sent.back(), (SentMessage{0, 0x80, 60, 127}));
    EXPECT_EQ(window->Controls().StepLeds[0]->Picture().cacheKey(),
              window->OffLED->Picture().cacheKey());
}

TEST_F(MainWindow, TypedTempoSetsTheInterval) {
    Show();
    window->SpinBox1->Editor()->setFocus();
    window->SpinBox1->Editor()->selectAll();
    QTest::keyClicks(window->SpinBox1->Editor(), QStringLiteral("120"));
    QTest::keyClick(window->SpinBox1->Editor(), Qt::Key_Return);
    EXPECT_EQ(window->Timer1->interval(), 125);
    QTest::keyClick(window->SpinBox1->Editor(), Qt::Key_Up);  // 121 BPM
    EXPECT_EQ(window->Timer1->interval(), 124);
}

// The BPM box while the engine plays: Timer1 ticks by the fixture's hand, keys go where the
// window system sends them (the active window's focus widget) and the mouse presses go through
// the window, so that Qt gives the focus as it does for a user.
class TypingWhilePlaying : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        Show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        window->ButtonPlayClick();
        // Only the test's ticks: a typed tempo gives Timer1 a real interval again.
        window->Timer1->stop();
        PlayStep();
    }

    // One tick; returns the step it played.
    int PlayStep() {
        const int step = window->Engine().StepPosition % 16;
        Tick();
        return played_ = step;
    }

    void Click(QWidget* control, QPoint at) {
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                          control->mapTo(window.get(), at));
    }

    void ClickIntoTheBox() {
        QLineEdit* editor = window->SpinBox1->Editor();
        Click(editor, editor->rect().center());
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_A, Qt::ControlModifier);
    }

    // Types text one key at a time with a tick before each key.
    void TypeWhileTicking(const char* text) {
        for (const char* key = text; *key != '\0'; ++key) {
            PlayStep();
            QTest::keyClick(QGuiApplication::focusWindow(), *key);
        }
    }

    HudCheckBox* PlayedBox() const { return window->Controls().StepCheckBoxes[played_]; }

    std::vector<int> GlowingSteps() const {
        std::vector<int> steps;
        for (int step = 0; step < 16; ++step) {
            if (window->Controls().StepCheckBoxes[step]->ShowsGlow()) {
                steps.push_back(step);
            }
        }
        return steps;
    }

    int played_ = -1;
};

TEST_F(TypingWhilePlaying, TheTypedTempoIsAppliedAndTheChaseStillShows) {
    ASSERT_EQ(window->focusWidget(), PlayedBox());
    ClickIntoTheBox();
    EXPECT_TRUE(window->SpinBox1->Editing());
    for (const char key : {'1', '2', '0'}) {
        SCOPED_TRACE(key);
        PlayStep();
        // The keyboard stays in the box; the played step glows without it.
        EXPECT_EQ(QApplication::focusWidget(), window->SpinBox1->Editor());
        EXPECT_EQ(GlowingSteps(), std::vector<int>{played_});
        QTest::keyClick(QGuiApplication::focusWindow(), key);
    }
    EXPECT_EQ(window->SpinBox1->Text(), QStringLiteral("120"));
    PlayStep();
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    EXPECT_FLOAT_EQ(window->SpinBox1->Value(), 120.0f);
    EXPECT_EQ(window->Timer1->interval(), 125);

    // The chase takes the keyboard back at once, and goes on with it.
    EXPECT_FALSE(window->SpinBox1->Editing());
    EXPECT_EQ(window->focusWidget(), PlayedBox());
    EXPECT_EQ(GlowingSteps(), std::vector<int>{played_});
    PlayStep();
    EXPECT_EQ(window->focusWidget(), PlayedBox());
    EXPECT_EQ(GlowingSteps(), std::vector<int>{played_});
}

TEST_F(TypingWhilePlaying, EveryWayOfLeavingTheBoxEndsTheTyping) {
    enum class Focus { PlayedStep, StepFive, Elsewhere };
    const struct {
        const char* how;
        std::function<void()> leave;
        float value;
        Focus focus;
    } cases[] = {
        {"Return", [] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return); }, 120,
         Focus::PlayedStep},
        {"keypad Enter",
         [] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Enter, Qt::KeypadModifier); },
         120, Focus::PlayedStep},
        {"Escape", [] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Escape); }, 90,
         Focus::PlayedStep},
        {"Tab", [] { QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab); }, 120,
         Focus::Elsewhere},
        {"a click on another step",
         [this] { Click(window->Controls().StepCheckBoxes[5], QPoint(10, 9)); }, 120,
         Focus::StepFive},
        // The bare panel takes no focus: only the application sees this press.
        {"a click on the panel", [this] { Click(window->Root1, QPoint(700, 230)); }, 120,
         Focus::PlayedStep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        window->SpinBox1->SetValue(90.0f);
        window->SpinBox1Change();
        window->Controls().StepCheckBoxes[5]->setChecked(false);
        ClickIntoTheBox();
        TypeWhileTicking("120");
        c.leave();

        EXPECT_FALSE(window->SpinBox1->Editing());
        EXPECT_FLOAT_EQ(window->SpinBox1->Value(), c.value);
        EXPECT_EQ(window->SpinBox1->Text(), QString::number(c.value));
        EXPECT_EQ(window->Timer1->interval(), static_cast<int>(IntervalForBpm(c.value)));
        QWidget* focus = window->focusWidget();
        switch (c.focus) {
            case Focus::PlayedStep:
                EXPECT_EQ(focus, PlayedBox());
                break;
            case Focus::StepFive:
                EXPECT_EQ(focus, window->Controls().StepCheckBoxes[5]);
                EXPECT_TRUE(window->Controls().StepCheckBoxes[5]->isChecked());
                break;
            case Focus::Elsewhere:
                EXPECT_NE(focus, window->SpinBox1->Editor());
                EXPECT_NE(focus, PlayedBox());
                break;
        }
        // Only the focus glows now; the next tick moves it on as always.
        EXPECT_LE(GlowingSteps().size(), 1u);
        PlayStep();
        EXPECT_EQ(window->focusWidget(), PlayedBox());
        EXPECT_EQ(GlowingSteps(), std::vector<int>{played_});
    }
}

TEST_F(TypingWhilePlaying, AfterStopReturnLeavesTheFocusInTheBoxWhenNoStepWasMarked) {
    window->ButtonStopClick();
    ClickIntoTheBox();
    for (const char key : {'2', '0', '0'}) {
        QTest::keyClick(QGuiApplication::focusWindow(), key);
    }
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Return);
    EXPECT_FLOAT_EQ(window->SpinBox1->Value(), 200.0f);
    EXPECT_EQ(window->focusWidget(), window->SpinBox1->Editor());
    EXPECT_TRUE(GlowingSteps().empty());
}

// The wheel works the BPM box from wherever the keyboard is, also while the chase moves it.
TEST_F(MainWindow, TheWheelStepsTheTempoWhilePlayingWithoutTakingTheFocus) {
    Show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->ButtonPlayClick();
    window->Timer1->stop();  // only the test's ticks, whatever interval the wheel gives
    Tick();
    ASSERT_EQ(window->focusWidget(), window->Controls().StepCheckBoxes[0]);

    QLineEdit* editor = window->SpinBox1->Editor();
    const QPointF at = editor->rect().center();
    QWheelEvent notch(at, editor->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, {},
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(editor, &notch);
    EXPECT_FLOAT_EQ(window->SpinBox1->Value(), 91.0f);
    EXPECT_EQ(window->Timer1->interval(), 165);
    EXPECT_EQ(window->focusWidget(), window->Controls().StepCheckBoxes[0]);
    Tick();
    EXPECT_EQ(window->focusWidget(), window->Controls().StepCheckBoxes[1]);
}

TEST_F(MainWindow, TapTempoThroughTheButton) {
    Show();
    const QPoint centre(36, 14);
    // Taps at 0, 500, 1000 and 1600 ms: 90, 120, 120, then 112.5 which rounds to 112.
    const struct {
        std::int64_t at;
        float bpm;
        int interval;
    } taps[] = {
        {10'000, 90.0f, 167}, {10'500, 120.0f, 125}, {11'000, 120.0f, 125}, {11'600, 112.0f, 134}};
    for (const auto& tap : taps) {
        SCOPED_TRACE(tap.at);
        clock.now = tap.at;
        // Far apart in real time too, so Qt never makes a double click of two taps.
        QTest::mouseClick(window->RoundButton1, Qt::LeftButton, {}, centre,
                          QApplication::doubleClickInterval() + 10);
        EXPECT_FLOAT_EQ(window->SpinBox1->Value(), tap.bpm);
        EXPECT_EQ(window->Timer1->interval(), tap.interval);
    }

    // A pause of more than 4000 ms starts a new series at 90.
    clock.now = 15'601;
    QTest::mouseClick(window->RoundButton1, Qt::LeftButton, {}, centre,
                      QApplication::doubleClickInterval() + 10);
    EXPECT_FLOAT_EQ(window->SpinBox1->Value(), 90.0f);

    // Two taps 100 ms apart give 600 BPM, held at 512.
    clock.now = 15'701;
    QTest::mouseClick(window->RoundButton1, Qt::LeftButton, {}, centre,
                      QApplication::doubleClickInterval() + 10);
    EXPECT_FLOAT_EQ(window->SpinBox1->Value(), 512.0f);
    EXPECT_EQ(window->Timer1->interval(), 29);
}

TEST_F(MainWindow, ADoubleClickOnTheTapButtonIsTheTwoTapsOfItsPresses) {
    Show();
    QSignalSpy clicks(window->RoundButton1, &QAbstractButton::clicked);
    QSignalSpy doubles(window->RoundButton1, &HudButton::DoubleClicked);
    clock.now = 50'000;
    // Through the window system, which delivers both presses and pairs them.
    QTest::mouseDClick(window->windowHandle(), Qt::LeftButton, {},
                       window->RoundButton1->mapTo(window.get(), QPoint(36, 14)));
    EXPECT_EQ(doubles.count(), 1);
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_EQ(window->Taps().TapCount, 2);
}

// Taps sent as the window system sends them, with stamps a test chooses. QTest's click helpers
// put the double-click interval between any two clicks, so they can never show what happens
// when a musician taps faster than that and Qt pairs the presses into double clicks.
class TapButton : public WindowFixture {
  protected:
    static constexpr std::int64_t kClockStart = 1'000'000;

    void SetUp() override {
        WindowFixture::SetUp();
        Show();
        // Far beyond any stamp QTest has used, so that no earlier press pairs with the first.
        stamp_ = QTest::lastMouseTimestamp + 100'000;
        clock.now = kClockStart;
    }

    void TearDown() override {
        // Later QTest events must not go back in time.
        QTest::lastMouseTimestamp = static_cast<int>(stamp_ + 100'000);
        WindowFixture::TearDown();
    }

    // Moves time on by `ms` for the next event, on the event stamps and the fake clock alike.
    void Wait(int ms) {
        stamp_ += ms;
        clock.now += ms;
    }

    void Send(QEvent::Type type, Qt::MouseButtons buttons) {
        QWindow* handle = window->windowHandle();
        const QPoint at = window->RoundButton1->mapTo(window.get(), QPoint(36, 14));
        qt_handleMouseEvent(handle, at, handle->mapToGlobal(at), buttons, Qt::LeftButton, type, {},
                            static_cast<int>(stamp_));
    }

    void Press() { Send(QEvent::MouseButtonPress, Qt::LeftButton); }
    void Release() { Send(QEvent::MouseButtonRelease, Qt::NoButton); }

  private:
    std::int64_t stamp_ = 0;
};

TEST_F(TapButton, EveryPressIsOneTapHoweverFast) {
    const struct {
        int intervalMs;
        float bpm;
    } cases[] = {{120, 500}, {150, 400}, {200, 300}, {250, 240}, {300, 200}, {350, 171}, {375, 160},
                 {400, 150}, {500, 120}, {750, 80},  {1000, 60}, {2000, 30}, {3000, 20}};
    constexpr int kTaps = 8;
    const int doubleClickMs = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intervalMs);
        QSignalSpy doubles(window->RoundButton1, &HudButton::DoubleClicked);
        Wait(5000);  // a pause that starts a new series
        const int hold = std::min(40, c.intervalMs / 3);
        for (int tap = 0; tap < kTaps; ++tap) {
            if (tap > 0) {
                Wait(c.intervalMs - hold);
            }
            Press();
            Wait(hold);
            Release();
        }
        EXPECT_EQ(window->Taps().TapCount, kTaps);
        EXPECT_FLOAT_EQ(window->SpinBox1->Value(), c.bpm);
        EXPECT_EQ(window->Timer1->interval(), static_cast<int>(IntervalForBpm(c.bpm)));
        // The fast series did reach Qt as double clicks: the case this guards against.
        if (c.intervalMs < doubleClickMs) {
            EXPECT_GT(doubles.count(), 0);
        }
    }
}

TEST_F(MainWindow, AFailingTickShowsOneReportAndTheTimerGoesOn) {
    window->Controls().StepCheckBoxes[0]->setChecked(true);
    window->ButtonPlayClick();
    sender.failAfter = 0;
    Tick();
    EXPECT_EQ(reports, (std::vector<std::string>{"The device is gone"}));
    EXPECT_TRUE(window->Timer1->isActive());
    // The step was not passed: the next tick plays it again, and it goes out this time.
    EXPECT_EQ(window->Engine().StepPosition, 0);
    Tick();
    EXPECT_EQ(reports.size(), 1u);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0], (SentMessage{0, 0x90, 60, 64}));
}

// A device that stays gone fails tick after tick: one report, until a send gets through, the user
// presses Play or picks a device. Another failure meanwhile is reported as well.
TEST_F(MainWindow, ARepeatingFailureIsReportedOnceUntilSomethingChanges) {
    for (HudCheckBox* step : window->Controls().StepCheckBoxes) {
        step->setChecked(true);
    }
    window->ButtonPlayClick();
    sender.failing = true;
    const auto ticks = [this](int count) {
        for (int i = 0; i < count; ++i) {
            Tick();
        }
    };
    ticks(17);
    EXPECT_EQ(reports, (std::vector<std::string>{"The device is gone"}));
    EXPECT_TRUE(window->Timer1->isActive());
    sender.failureText = "The port is gone";
    ticks(3);
    sender.failureText = "The device is gone";
    ticks(3);
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports.back(), "The port is gone");

    struct Case {
        const char* what;
        std::function<void()> action;
    };
    const std::vector<Case> cases = {
        {"a send that gets through",
         [this] {
             sender.failing = false;
             Tick();
             ASSERT_FALSE(sender.sent.empty());
             sender.failing = true;
         }},
        {"Play", [this] { window->ButtonPlay->Clicked(); }},
        {"a device pick", [this] { window->MidiDeviceComboBox->Changed(); }},
    };
    for (const Case& c : cases) {
        const std::size_t before = reports.size();
        c.action();
        ticks(5);
        EXPECT_EQ(reports.size(), before + 1) << c.what;
        EXPECT_EQ(reports.back(), "The device is gone") << c.what;
        EXPECT_TRUE(window->Timer1->isActive()) << c.what;
    }
}

// Stop is the user's: a refused Note Off is reported at every press, not once.
TEST_F(MainWindow, AFailingStopIsReportedAtEveryPress) {
    window->Controls().StepCheckBoxes[0]->setChecked(true);
    window->Controls().DurationBoxes[0]->SetItemIndex(22);  // 5000 ms
    window->ButtonPlay->Clicked();
    Tick();
    ASSERT_EQ(sender.sent.size(), 1u);
    sender.failing = true;
    window->ButtonStop->Clicked();
    window->ButtonStop->Clicked();
    EXPECT_EQ(reports, (std::vector<std::string>{"The device is gone", "The device is gone"}));
    sender.failing = false;
    window->ButtonStop->Clicked();
    EXPECT_EQ(sender.sent.back(), (SentMessage{0, 0x80, 60, 127}));
}

int VisibleMessageBoxes() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox*>(widget) != nullptr && widget->isVisible()) {
            ++count;
        }
    }
    return count;
}

TEST_F(MainWindow, DefaultReportIsOneMessageBoxWhileTicksGoOn) {
    TMidiTronkel plain(WindowServices{sender, clock, {}, {}, {}, {}});
    plain.Timer1->setInterval(kFarAway);
    plain.Controls().StepCheckBoxes[0]->setChecked(true);
    plain.ButtonPlayClick();
    sender.failAfter = 0;
    QMetaObject::invokeMethod(plain.Timer1, "timeout", Qt::DirectConnection);
    sender.failAfter = 0;
    QMetaObject::invokeMethod(plain.Timer1, "timeout", Qt::DirectConnection);
    EXPECT_EQ(VisibleMessageBoxes(), 1);
    QMessageBox* box = plain.DefaultErrorReport().OpenBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Midi Tronkel"));
    EXPECT_EQ(box->text(), QStringLiteral("The device is gone"));
    // The tick returned: the box does not hold the timer's slot.
    EXPECT_TRUE(plain.Timer1->isActive());
    box->accept();
}

// A device that keeps failing raises a report on every tick; the window must still take the
// user's Stop (or a device pick, or the close button) while a report is open, or the user is
// caught in a box that comes back as soon as it is dismissed.
TEST_F(MainWindow, TheWindowStaysUsableWhileAReportIsOpen) {
    TMidiTronkel plain(WindowServices{sender, clock, {}, {}, {}, {}});
    plain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    plain.Timer1->setInterval(kFarAway);
    plain.Controls().StepCheckBoxes[0]->setChecked(true);
    plain.ButtonPlayClick();
    sender.failAfter = 0;
    QMetaObject::invokeMethod(plain.Timer1, "timeout", Qt::DirectConnection);
    ASSERT_TRUE(plain.DefaultErrorReport().IsOpen());

    // Through the window system, where a modal box would swallow the click.
    const QPoint stop = plain.ButtonStop->mapTo(&plain, QPoint(16, 16));
    QTest::mouseClick(plain.windowHandle(), Qt::LeftButton, {}, stop);
    EXPECT_EQ(plain.Engine().PlayState, "Stop");
    EXPECT_FALSE(plain.Timer1->isActive());
    plain.DefaultErrorReport().OpenBox()->accept();
}

}  // namespace
}  // namespace mt::test
