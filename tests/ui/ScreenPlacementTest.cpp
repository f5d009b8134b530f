// Where a stored window position is restored on the screens there are now: unchanged while a grip
// of the tool bar is on a screen, else moved onto the nearest screen.

#include "ui/ScreenPlacement.h"

#include <gtest/gtest.h>

#include <climits>

namespace mt {
namespace {

// With the 1280 x 800 screen, a moved window's top-left corner ends at most at (1280 - 1000, 800 -
// 260) = (280, 540).
constexpr QSize kWindow{1000, 260};
// Relative to the window's top-left corner: a stored y of -20 leaves 40 - 20 = 20 rows of the bar
// visible.
const QRect kBar{0, 0, 1000, 40};

TEST(ScreenPlacement, AWindowStaysWhereAGripOfItsToolBarIsOnAScreen) {
    const QList<QRect> one{{0, 0, 1280, 800}};
    // A screen to the left of the primary one and a larger one to its right.
    const QList<QRect> three{{-1920, 0, 1920, 1080}, {0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    struct Case {
        const char* What;
        // A reference, so the list must outlive the table of cases.
        const QList<QRect>& Screens;
        QPoint Stored;
        QPoint Expected;
    };
    // The pairs sit on either side of the smallest grip, 100 pixels by 20 rows: at x = 1180 the
    // screen still shows 1280 - 1180 = 100 pixels, at 1181 only 99. Each axis is clamped on its
    // own, so a y that fits is kept. INT_MAX plus the window's size would overflow an int.
    const Case cases[] = {
        {"wholly on the screen", one, {100, 100}, {100, 100}},
        {"off every screen to the right", one, {2000, 300}, {280, 300}},
        {"100 pixels of the bar on the right", one, {1180, 100}, {1180, 100}},
        {"99 pixels", one, {1181, 100}, {280, 100}},
        {"100 pixels of the bar on the left", one, {-900, 100}, {-900, 100}},
        {"99 pixels on the left", one, {-901, 100}, {0, 100}},
        {"20 rows of the bar above the top", one, {100, -20}, {100, -20}},
        {"19 rows", one, {100, -21}, {100, 0}},
        {"20 rows at the bottom", one, {100, 780}, {100, 780}},
        {"19 rows at the bottom", one, {100, 781}, {100, 540}},
        {"only the part below the bar on the screen", one, {100, -200}, {100, 0}},
        {"off to the top left", one, {-5000, -5000}, {0, 0}},
        {"a large stored number", one, {100000, 100}, {280, 100}},
        {"the largest numbers", one, {INT_MAX, INT_MAX}, {280, 540}},
        {"the smallest numbers", one, {INT_MIN, INT_MIN}, {0, 0}},
        {"on the screen to the left", three, {-1500, 100}, {-1500, 100}},
        {"the bar across two screens", three, {1230, 100}, {1230, 100}},
        {"beyond the right screen", three, {4000, 2000}, {2200, 820}},
        {"beyond the left screen", three, {-4000, 900}, {-1920, 820}},
        {"below the primary screen", three, {300, 900}, {280, 540}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReachableWindowPosition(c.Stored, kWindow, kBar, c.Screens), c.Expected)
            << c.What;
    }
}

TEST(ScreenPlacement, AScreenSmallerThanTheWindowGetsItsTopLeftCorner) {
    const QList<QRect> small{{0, 0, 800, 600}};
    // 800 - 1000 is negative, so the left edge wins; y stays 300, since 300 + 260 fits in 600.
    EXPECT_EQ(ReachableWindowPosition({2000, 300}, kWindow, kBar, small), QPoint(0, 300));
    EXPECT_EQ(ReachableWindowPosition({-2000, 700}, kWindow, kBar, small), QPoint(0, 340));
    // Too small both ways, and its origin is not (0, 0): the corner is the screen's own.
    const QList<QRect> tiny{{10, 10, 640, 200}};
    EXPECT_EQ(ReachableWindowPosition({5000, 5000}, kWindow, kBar, tiny), QPoint(10, 10));
}

// An empty list has no nearest screen to move to.
TEST(ScreenPlacement, WithoutScreensNothingIsMoved) {
    EXPECT_EQ(ReachableWindowPosition({5000, -5000}, kWindow, kBar, {}), QPoint(5000, -5000));
}

}  // namespace
}  // namespace mt
