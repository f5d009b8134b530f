#include "Help.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>

#include <memory>

#include "help/ImageViewer.h"

namespace mt {
namespace {

// One QApplication for the whole test program, on the offscreen platform unless told otherwise.
class QtEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

  private:
    int argc_ = 1;
    char name_[16] = "help_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QApplication> app_;
};

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new QtEnvironment);

constexpr QRgb kPictureColour = 0xFF00C000;

QPixmap SolidPicture() {
    QPixmap picture(998, 258);
    picture.fill(QColor::fromRgba(kPictureColour));
    return picture;
}

// A stand-in for the main window: a frameless top-level window of the same size.
std::unique_ptr<QWidget> MainWindowAt(const QPoint& topLeft) {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setFixedSize(THelp::kWidth, THelp::kHeight);
    window->move(topLeft);
    window->show();
    return window;
}

TEST(HelpTest, IsCreatedHiddenAsAFramelessTranslucentWindowOfTheMainWindowsSize) {
    THelp help(SolidPicture());

    EXPECT_FALSE(help.isVisible());
    EXPECT_EQ(help.objectName(), "Help");
    EXPECT_EQ(help.windowTitle(), "Help");
    EXPECT_EQ(help.size(), QSize(1000, 260));
    EXPECT_TRUE(help.isWindow());
    EXPECT_TRUE(help.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(help.testAttribute(Qt::WA_TranslucentBackground));

    const ImageViewer* viewer = help.ImageViewer1();
    EXPECT_EQ(viewer->objectName(), "ImageViewer1");
    EXPECT_EQ(viewer->geometry(), help.rect());
    EXPECT_EQ(viewer->cursor().shape(), Qt::PointingHandCursor);
}

// The panel inset in the grey fill, and the picture at 99 % of its size in the middle of it.
TEST(HelpTest, DrawsTheFramedPanelAndThePictureScaledAndCentred) {
    THelp help(SolidPicture());
    const QImage shot = help.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(1000, 260));

    struct Probe {
        QPoint At;
        QRgb Expected;
    };
    const Probe probes[] = {
        {{0, 0}, THelp::kBrush2},                 // outside the panel
        {{1, 130}, THelp::kBrush2},               // left of the panel
        {{999, 259}, THelp::kBrush2},             // corner
        {{500, 1}, THelp::kBrush2},               // above the panel
        {{2, 130}, ImageViewer::kPanelBorder},    // left border
        {{997, 130}, ImageViewer::kPanelBorder},  // right border
        {{4, 130}, ImageViewer::kPanelFill},      // margin left of the picture (it starts at 6)
        {{995, 130}, ImageViewer::kPanelFill},    // margin right of it (it ends at 994)
        {{7, 130}, kPictureColour},               // picture's left edge
        {{500, 130}, kPictureColour},             // middle
        {{500, 3}, kPictureColour},               // 255.4 high: it overlaps the border rows
        {{500, 256}, kPictureColour},
    };
    for (const Probe& probe : probes) {
        EXPECT_EQ(shot.pixel(probe.At), probe.Expected)
            << "at " << probe.At.x() << "," << probe.At.y() << " got " << std::hex
            << shot.pixel(probe.At);
    }
}

TEST(HelpTest, ShowsExactlyOverTheMainWindowWhereverItWasMoved) {
    const auto main = MainWindowAt({40, 30});
    THelp help(SolidPicture());

    for (const QPoint place : {QPoint(40, 30), QPoint(321, 147), QPoint(-200, 500)}) {
        main->move(place);
        help.ShowOver(*main);
        EXPECT_TRUE(help.isVisible());
        EXPECT_EQ(help.frameGeometry(), main->frameGeometry());
        help.hide();
    }
}

TEST(HelpTest, ALeftClickAnywhereHidesItAndLeavesTheMainWindowAsItWas) {
    const auto main = MainWindowAt({100, 100});
    THelp help(SolidPicture());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main.get()));

    // Corners, the grey edge outside the panel, the margin beside the picture, the middle.
    for (const QPoint at :
         {QPoint(0, 0), QPoint(999, 259), QPoint(1, 130), QPoint(4, 130), QPoint(500, 130)}) {
        help.ShowOver(*main);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));
        QTest::mouseClick(help.ImageViewer1(), Qt::LeftButton, {}, at);
        EXPECT_FALSE(help.isVisible()) << "click at " << at.x() << "," << at.y();
        EXPECT_TRUE(main->isVisible());
        EXPECT_EQ(main->pos(), QPoint(100, 100));
    }
}

TEST(HelpTest, OtherButtonsAndAPressThatEndsElsewhereDoNotHideIt) {
    const auto main = MainWindowAt({100, 100});
    THelp help(SolidPicture());
    help.ShowOver(*main);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&help));

    QTest::mouseClick(help.ImageViewer1(), Qt::RightButton, {}, QPoint(500, 130));
    EXPECT_TRUE(help.isVisible());

    QTest::mousePress(help.ImageViewer1(), Qt::LeftButton, {}, QPoint(500, 130));
    QTest::mouseRelease(help.ImageViewer1(), Qt::LeftButton, {}, QPoint(1200, 130));
    EXPECT_TRUE(help.isVisible());
}

}  // namespace
}  // namespace mt
