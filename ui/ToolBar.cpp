/*
 * Paints a translucent-capable gradient strip and turns mouse presses on it into a signal, leaving
 * the reaction to whoever is connected.
 */
#include "ui/ToolBar.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/controls/HudLook.h"

namespace mt {

ToolBar::ToolBar(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
}

void ToolBar::SetOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void ToolBar::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    // Set before any drawing, so it scales the band and both edge lines, on top of the lines' own
    // alpha.
    painter.setOpacity(opacity_);
    QLinearGradient band(0, 0, 0, height());
    band.setColorAt(0.0, QColor(0x64, 0x64, 0x64));
    band.setColorAt(0.5, QColor::fromRgba(hud::kToolBarBand));
    band.setColorAt(1.0, QColor(0x48, 0x48, 0x48));
    painter.fillRect(rect(), band);
    painter.setPen(QColor(255, 255, 255, 40));
    painter.drawLine(0, 0, width(), 0);
    painter.setPen(QColor(0, 0, 0, 90));
    // The widget's last pixel row is height() - 1.
    painter.drawLine(0, height() - 1, width(), height() - 1);
}

void ToolBar::mousePressEvent(QMouseEvent* event) {
    event->accept();
    emit MouseDown();
}

}  // namespace mt
