#include "ui/Help.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sequencer/PlaybackEngine.h"
#include "sequencer/TickClock.h"
#include "tests/support/RecordingSender.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/ImageViewer.h"

namespace mt::test {
namespace {

constexpr QRgb kPictureColour = 0xFF00C000;

QPixmap SolidPicture() {
    QPixmap picture(998, 258);
    picture.fill(QColor::fromRgba(kPictureColour));
    return picture;
}

// The main window and the help window wired as the program wires them: the help button's hook
// lays the help over the main window. The clock and the timer are real, so playback runs.
class HelpWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        window = std::make_unique<TMidiTronkel>(
            WindowServices{sender,
                           clock,
                           [this](const std::string& message) { reports.push_back(message); },
                           [this] { help->ShowOver(*window); },
                           {},
                           [] {}});
        // As in the program: a window of its own, owned by the main window.
        help = new THelp(SolidPicture(), window.get());
    }

    void TearDown() override { window.reset(); }

    void ShowMainWindowAt(const QPoint& place) {
        window->move(place);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void ClickHelpButton() {
        QTest::mouseClick(window->CircleButton1, Qt::LeftButton, {},
                          window->CircleButton1->rect().center());
    }

    RecordingSender sender;
    SteadyTickClock clock;
    std::vector<std::string> reports;
    std::unique_ptr<TMidiTronkel> window;
    THelp* help = nullptr;
};

TEST_F(HelpWindow, IsCreatedHiddenAsAFramelessTranslucentWindowOfTheMainWindowsSize) {
    EXPECT_FALSE(help->isVisible());
    EXPECT_EQ(help->objectName(), "Help");
    EXPECT_EQ(help->windowTitle(), "Help");
    EXPECT_EQ(help->size(), QSize(1000, 260));
    EXPECT_EQ(help->size(), window->size());
    EXPECT_TRUE(help->isWindow());
    EXPECT_TRUE(help->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(help->testAttribute(Qt::WA_TranslucentBackground));

    const ImageViewer* viewer = help->ImageViewer1();
    EXPECT_EQ(viewer->objectName(), "ImageViewer1");
    EXPECT_EQ(viewer->geometry(), help->rect());
    EXPECT_EQ(viewer->cursor().shape(), Qt::PointingHandCursor);
}

// The opaque grey fill, the panel inset in it, and the picture at 99 % of its size centred:
// 988 x 255.4 pixels from x 6 to 994 and from y 2.3 to 257.7.
TEST_F(HelpWindow, DrawsTheFramedPanelAndThePictureScaledAndCentred) {
    const QImage shot = help->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1000, 260));

    struct Probe {
        QPoint At;
        QRgb Expected;
    };
    const Probe probes[] = {
        {{0, 0}, THelp::kBrush2},
        {{1, 130}, THelp::kBrush2},
        {{999, 259}, THelp::kBrush2},
        {{500, 1}, THelp::kBrush2},
        {{2, 130}, ImageViewer::kPanelBorder},
        {{997, 130}, ImageViewer::kPanelBorder},
        {{4, 130}, ImageViewer::kPanelFill},
        {{995, 130}, ImageViewer::kPanelFill},
        {{7, 130}, kPictureColour},
        {{500, 130}, kPictureColour},
        {{500, 3}, kPictureColour},
        {{500, 256}, kPictureColour},
    };
    for (const Probe& probe : probes) {
        EXPECT_EQ(shot.pixel(probe.At), probe.Expected)
            << "at " << probe.At.x() << "," << probe.At.y() << " got " << std::hex
            << shot.pixel(probe.At);
    }
}

// The program's help decodes its picture when it is first shown, not while the program starts.
TEST_F(HelpWindow, APictureLoaderRunsOnceAtTheFirstShowing) {
    int loads = 0;
    help = new THelp(
        [&loads] {
            ++loads;
            return SolidPicture();
        },
        window.get());
    EXPECT_EQ(loads, 0);
    EXPECT_TRUE(help->ImageViewer1()->Bitmap().isNull());

    ShowMainWindowAt({40, 30});
    for (int showing = 0; showing < 2; ++showing) {
        help->ShowOver(*window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        EXPECT_EQ(loads, 1);
        EXPECT_EQ(help->grab().toImage().pixel(500, 130), kPictureColour);
        help->hide();
    }
}

TEST_F(HelpWindow, HelpButtonLaysItExactlyOverTheMainWindowWhereverThatWasDragged) {
    ShowMainWindowAt({40, 30});

    for (const QPoint place : {QPoint(40, 30), QPoint(321, 147), QPoint(-200, 500)}) {
        window->move(place);
        ClickHelpButton();
        EXPECT_TRUE(help->isVisible());
        EXPECT_EQ(help->frameGeometry(), window->frameGeometry());
        EXPECT_EQ(help->pos(), place);
        help->hide();
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(HelpWindow, ALeftClickAnywhereHidesItAndLeavesTheMainWindowAsItWas) {
    ShowMainWindowAt({100, 100});

    // Corners, the grey edge outside the panel, the margin beside the picture, the first step's
    // check box underneath, the middle.
    for (const QPoint at : {QPoint(0, 0), QPoint(999, 259), QPoint(1, 130), QPoint(4, 130),
                            QPoint(30, 72), QPoint(500, 130)}) {
        ClickHelpButton();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
        QTest::mouseClick(help->ImageViewer1(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(help->isVisible()) << "click at " << at.x() << "," << at.y();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->pos(), QPoint(100, 100));
        EXPECT_FALSE(window->Controls().StepCheckBoxes[0]->isChecked());
    }
}

TEST_F(HelpWindow, OtherButtonsAndAPressThatEndsElsewhereDoNotHideIt) {
    ShowMainWindowAt({100, 100});
    ClickHelpButton();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(help));

    QTest::mouseClick(help->ImageViewer1(), Qt::RightButton, {}, QPoint(500, 130));
    EXPECT_TRUE(help->isVisible());

    QTest::mousePress(help->ImageViewer1(), Qt::LeftButton, {}, QPoint(500, 130));
    QTest::mouseRelease(help->ImageViewer1(), Qt::LeftButton, {}, QPoint(1200, 130));
    EXPECT_TRUE(help->isVisible());
}

// The keyboard goes to the active window: the help must be it to see the keys that hide it, and
// the main window must be it again afterwards, or the keys go nowhere.
TEST_F(HelpWindow, EscapeEnterAndSpaceHideItAndGiveTheKeyboardBack) {
    ShowMainWindowAt({100, 100});
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        ClickHelpButton();
        ASSERT_TRUE(QTest::qWaitForWindowActive(help));
        // Keys the help does not answer leave it showing.
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_A);
        QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key_Tab);
        EXPECT_TRUE(help->isVisible());

        QTest::keyClick(QGuiApplication::focusWindow(), key);
        EXPECT_FALSE(help->isVisible());
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        EXPECT_FALSE(window->Controls().StepCheckBoxes[0]->isChecked());
    }
    EXPECT_TRUE(reports.empty());
}

// The help is only laid over the main window; the main window's timer keeps ticking under it.
TEST_F(HelpWindow, PlaybackGoesOnWhileTheHelpShows) {
    ShowMainWindowAt({100, 100});
    for (HudCheckBox* box : window->Controls().StepCheckBoxes) {
        box->setChecked(true);
    }
    window->Ticker().SetInterval(20);
    window->ButtonPlayClick();

    ClickHelpButton();
    ASSERT_TRUE(help->isVisible());
    const auto notesOn = [this] {
        int count = 0;
        for (const SentMessage& message : sender.sent) {
            count += message.status == kNoteOnStatus ? 1 : 0;
        }
        return count;
    };
    const int before = notesOn();

    EXPECT_TRUE(QTest::qWaitFor([&] { return notesOn() >= before + 3; }, 30'000));
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(window->Timer1->isActive());
    EXPECT_TRUE(reports.empty());
}

TEST(HelpPicture, TheProgramsPictureIsCompiledInAtItsSize) {
    const QPixmap picture(QString::fromLatin1(THelp::kPictureResource));
    EXPECT_EQ(picture.size(), QSize(998, 258));
}

}  // namespace
}  // namespace mt::test
