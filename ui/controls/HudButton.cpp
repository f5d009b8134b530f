#include "ui/controls/HudButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "ui/controls/HudLook.h"

namespace mt {

HudButton::HudButton(Shape shape, const QString& text, QWidget* parent)
    : QAbstractButton(parent), shape_(shape) {
    setText(text);
    // A click does not take the keyboard focus from the step being played; Tab reaches the
    // button, and Space clicks it, for those who use no mouse.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
}

void HudButton::SetOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

QSize HudButton::sizeHint() const {
    return {73, 29};
}

void HudButton::SetLight(Light light) {
    if (light != light_) {
        light_ = light;
        update();
    }
}

void HudButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        emit DoubleClicked();
    }
    // The second press of a double click is still a press, so its release clicks as well.
    QAbstractButton::mouseDoubleClickEvent(event);
}

void HudButton::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void HudButton::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void HudButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    const bool hot = underMouse();
    const bool down = isDown();

    QRectF face = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (shape_ != Shape::Round) {
        const qreal side = std::min(face.width(), face.height());
        face = QRectF(face.center().x() - side / 2, face.center().y() - side / 2, side, side);
    }
    QLinearGradient fill(face.topLeft(), face.bottomLeft());
    if (down) {
        fill.setColorAt(0, QColor(0x1C, 0x1C, 0x1C));
        fill.setColorAt(1, QColor(0x34, 0x34, 0x34));
    } else {
        fill.setColorAt(0, hot ? QColor(0x5A, 0x5A, 0x5A) : QColor(0x4C, 0x4C, 0x4C));
        fill.setColorAt(1, hot ? QColor(0x30, 0x30, 0x30) : QColor(0x24, 0x24, 0x24));
    }
    if (light_ == Light::Lit) {
        // The grid's orange highlight, as on the step playing.
        fill.setColorAt(0, QColor(0xF6, 0xB0, 0x4A));
        fill.setColorAt(1, QColor(0xC8, 0x78, 0x1A));
    }
    painter.setBrush(fill);
    if (light_ == Light::Marked) {
        painter.setPen(QPen(QColor(0xF6, 0x9E, 0x2D), 2));
    } else {
        painter.setPen(QPen(QColor::fromRgba(hot ? hud::kOutlineHover : hud::kOutline), 1));
    }
    if (shape_ == Shape::Round) {
        const qreal radius = face.height() / 2;
        painter.drawRoundedRect(face, radius, radius);
    } else {
        painter.drawEllipse(face);
    }

    painter.setPen(QColor::fromRgba(hud::kText));
    if (shape_ == Shape::Close) {
        const QPointF c = face.center();
        const qreal arm = face.width() * 0.2;
        painter.setPen(QPen(QColor::fromRgba(hud::kText), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c + QPointF(-arm, -arm), c + QPointF(arm, arm));
        painter.drawLine(c + QPointF(-arm, arm), c + QPointF(arm, -arm));
    } else {
        QFont font = painter.font();
        font.setPixelSize(12);
        font.setBold(shape_ == Shape::Circle || light_ != Light::Off);
        painter.setFont(font);
        painter.drawText(face, Qt::AlignCenter, text());
    }
}

}  // namespace mt
