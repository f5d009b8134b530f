/*
 * Paints a bordered panel with a scaled pixmap in its middle and reports left clicks. SetBitmap
 * and SetBitmapScale only store a value and ask for a repaint; BitmapRect works out the placement
 * afresh from the current widget size, so a resize needs no extra step.
 */
#include "ui/controls/ImageViewer.h"

#include <QMouseEvent>
#include <QPainter>

namespace mt {

ImageViewer::ImageViewer(QWidget* parent) : QWidget(parent) {
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
}

void ImageViewer::SetBitmap(const QPixmap& bitmap) {
    bitmap_ = bitmap;
    update();
}

void ImageViewer::SetBitmapScale(qreal scale) {
    bitmapScale_ = scale;
    update();
}

QRectF ImageViewer::BitmapRect() const {
    // Counts the bitmap's own pixels: 400 by 300 at scale 0.5 gives 200 by 150, placed at (50, 25)
    // in a 300 by 200 viewer. A larger result gets a negative origin and is cut off evenly on both
    // sides.
    const QSizeF size = QSizeF(bitmap_.size()) * bitmapScale_;
    return QRectF(QPointF((width() - size.width()) / 2.0, (height() - size.height()) / 2.0), size);
}

void ImageViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect panel = rect().adjusted(kPanelInset, kPanelInset, -kPanelInset, -kPanelInset);
    painter.fillRect(panel, QColor::fromRgba(kPanelBorder));
    painter.fillRect(panel.adjusted(1, 1, -1, -1), QColor::fromRgba(kPanelFill));
    if (!bitmap_.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(BitmapRect(), bitmap_, QRectF(bitmap_.rect()));
    }
}

void ImageViewer::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

// A click is a press and a release of the left button both on the viewer, as buttons count it.
void ImageViewer::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) {
        emit Clicked();
    }
}

}  // namespace mt
