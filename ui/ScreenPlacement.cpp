#include "ui/ScreenPlacement.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace mt {
namespace {

// Stored coordinates may be anything an int holds, so edges are worked out in 64 bits where
// QRect's own arithmetic would overflow.
struct Span {
    std::int64_t Begin;  // first pixel
    std::int64_t End;    // one past the last
};

std::int64_t Overlap(Span a, Span b) {
    return std::max<std::int64_t>(0, std::min(a.End, b.End) - std::max(a.Begin, b.Begin));
}

// The start that puts a run of length pixels inside area, moving it as little as possible.
std::int64_t Inside(std::int64_t start, std::int64_t length, Span area) {
    if (length >= area.End - area.Begin) {
        return area.Begin;
    }
    return std::clamp(start, area.Begin, area.End - length);
}

Span Horizontal(const QRect& r) {
    return {r.x(), std::int64_t{r.x()} + r.width()};
}

Span Vertical(const QRect& r) {
    return {r.y(), std::int64_t{r.y()} + r.height()};
}

}  // namespace

QPoint ReachableWindowPosition(QPoint topLeft, QSize windowSize, QRect bar,
                               const QList<QRect>& screens) {
    if (screens.isEmpty()) {
        return topLeft;
    }
    const Span barX{std::int64_t{topLeft.x()} + bar.x(),
                    std::int64_t{topLeft.x()} + bar.x() + bar.width()};
    const Span barY{std::int64_t{topLeft.y()} + bar.y(),
                    std::int64_t{topLeft.y()} + bar.y() + bar.height()};
    QPoint nearest = topLeft;
    double shortest = std::numeric_limits<double>::infinity();
    for (const QRect& screen : screens) {
        const Span x = Horizontal(screen);
        const Span y = Vertical(screen);
        if (Overlap(barX, x) >= kToolBarGrip.width() && Overlap(barY, y) >= kToolBarGrip.height()) {
            return topLeft;
        }
        // The nearest screen is the one the window has the shortest way to. Squares across the
        // whole int range overflow 64-bit integers; doubles are exact enough to compare them.
        const std::int64_t left = Inside(topLeft.x(), windowSize.width(), x);
        const std::int64_t top = Inside(topLeft.y(), windowSize.height(), y);
        const auto dx = static_cast<double>(left - topLeft.x());
        const auto dy = static_cast<double>(top - topLeft.y());
        if (dx * dx + dy * dy < shortest) {
            shortest = dx * dx + dy * dy;
            nearest = QPoint(static_cast<int>(left), static_cast<int>(top));
        }
    }
    return nearest;
}

}  // namespace mt
