#include "ui/controls/HudCheckBox.h"

#include <QFocusEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

#include "ui/controls/HudLook.h"

namespace mt {
namespace {

// The square sits at the left end, inset far enough that its glow stays inside this widget.
constexpr qreal kSquareLeft = 4.0;
constexpr qreal kSquareSize = 12.0;
constexpr int kGlowRings = 4;
// Width of what is drawn: the square and its glow.
constexpr int kDrawnWidth = static_cast<int>(kSquareLeft + kSquareSize) + kGlowRings + 2;

}  // namespace

HudCheckBox::HudCheckBox(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    resize(120, 19);
}

QSize HudCheckBox::sizeHint() const {
    return {120, 19};
}

bool HudCheckBox::ShowsGlow() const {
    const QWidget* top = window();
    return glow_ || (top != nullptr && top->focusWidget() == this);
}

void HudCheckBox::SetGlow(bool glow) {
    if (glow_ != glow) {
        glow_ = glow;
        UpdateGlow();
    }
}

void HudCheckBox::UpdateGlow() {
    update(0, 0, kDrawnWidth, height());
}

void HudCheckBox::SetBackdrop(const QColor& colour) {
    backdrop_ = colour;
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid());
    update();
}

bool HudCheckBox::event(QEvent* event) {
    const bool handled = QAbstractButton::event(event);
    // The style's polish takes the opaque painting away from a button; a box on a backdrop
    // paints all of itself, so it takes it back.
    if (event->type() == QEvent::Polish && backdrop_.isValid()) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    return handled;
}

void HudCheckBox::focusInEvent(QFocusEvent* /*event*/) {
    // In place of QWidget's handler, which repaints the whole box.
    UpdateGlow();
}

void HudCheckBox::focusOutEvent(QFocusEvent* event) {
    // As QAbstractButton's handler: losing the focus lets go of a pressed box, except to a popup
    // it opened. The repaint is the glow's only.
    if (event->reason() != Qt::PopupFocusReason || !isDown()) {
        setDown(false);
    }
    UpdateGlow();
}

void HudCheckBox::paintEvent(QPaintEvent* event) {
    // Each box reaches over its right neighbour's square, so the neighbour's glow repainted at a
    // tick asks this box to paint too, where it draws nothing.
    const bool drawsSquare = event->rect().intersects(QRect(0, 0, kDrawnWidth, height()));
    if (!drawsSquare && !backdrop_.isValid()) {
        return;
    }
    QPainter painter(this);
    if (backdrop_.isValid()) {
        painter.fillRect(event->rect(), backdrop_);
    }
    if (!drawsSquare) {
        return;
    }
    // The playing engine moves the focus, and so the glow, every tick: the square is drawn once
    // per look and size and then only copied.
    const qreal ratio = devicePixelRatioF();
    const int look = (ShowsGlow() ? 1 : 0) + (isChecked() ? 2 : 0);
    static std::array<QPixmap, 4> pictures;
    static qreal picturesRatio = 0;
    static int picturesHeight = 0;
    if (ratio != picturesRatio || height() != picturesHeight) {
        pictures = {};
        picturesRatio = ratio;
        picturesHeight = height();
    }
    QPixmap& picture = pictures[static_cast<std::size_t>(look)];
    if (picture.isNull()) {
        picture = QPixmap(QSize(kDrawnWidth, height()) * ratio);
        picture.setDevicePixelRatio(ratio);
        picture.fill(Qt::transparent);
        QPainter square(&picture);
        PaintSquare(square, height(), (look & 1) != 0, (look & 2) != 0);
    }
    painter.drawPixmap(0, 0, picture);
}

void HudCheckBox::PaintSquare(QPainter& painter, int height, bool glows, bool checked) {
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal top = (height - kSquareSize) / 2.0;
    const QRectF square(kSquareLeft, top, kSquareSize, kSquareSize);

    if (glows) {
        // A soft orange halo: rings fading outwards.
        QColor glow = QColor::fromRgba(hud::kAccent);
        for (int ring = kGlowRings; ring >= 1; --ring) {
            glow.setAlphaF(0.3 * (kGlowRings + 1 - ring) / kGlowRings);
            painter.setPen(QPen(glow, 1.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(square.adjusted(-ring, -ring, ring, ring), 2 + ring, 2 + ring);
        }
    }

    QLinearGradient face(square.topLeft(), square.bottomLeft());
    face.setColorAt(0, QColor(0x26, 0x26, 0x26));
    face.setColorAt(1, QColor(0x14, 0x14, 0x14));
    painter.setBrush(face);
    painter.setPen(
        QPen(glows ? QColor::fromRgba(hud::kAccent) : QColor::fromRgba(hud::kOutline), 1));
    painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);

    if (checked) {
        QPainterPath tick;
        tick.moveTo(square.left() + 2.5, square.top() + 6.2);
        tick.lineTo(square.left() + 5.0, square.top() + 9.0);
        tick.lineTo(square.left() + 9.8, square.top() + 2.8);
        painter.setPen(
            QPen(QColor::fromRgba(hud::kAccent), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(tick);
    }
}

}  // namespace mt
