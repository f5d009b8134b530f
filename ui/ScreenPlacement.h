#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace mt {

// How much of the tool bar must lie on one screen for the user to take hold of the frameless
// window and drag it.
inline constexpr QSize kToolBarGrip{100, 20};

// Where a window of windowSize whose stored top left corner is topLeft can be reached on the
// screens there are now (their available areas). bar is the tool bar's rectangle within the
// window. When at least kToolBarGrip of the bar lies on one screen, topLeft is returned as it is;
// otherwise the window is moved wholly onto the screen it is nearest to, by the shortest way (a
// window larger than the screen goes to the screen's top left). Any int coordinates are safe. No
// screens at all: topLeft.
QPoint ReachableWindowPosition(QPoint topLeft, QSize windowSize, QRect bar,
                               const QList<QRect>& screens);

}  // namespace mt
