/*
 * Draws the source widget unchanged, then a flipped copy of its bottom rows beneath it, faded by a
 * gradient. boundingRectFor and draw use the same offset_ and length_, so the reserved area
 * matches what is painted.
 */
#include "ui/controls/ReflectionEffect.h"

#include <QPainter>
#include <cmath>

namespace mt {

ReflectionEffect::ReflectionEffect(QObject* parent) : QGraphicsEffect(parent) {}

QRectF ReflectionEffect::boundingRectFor(const QRectF& rect) const {
    // Qt paints an effect only within this rectangle, so it must include the reflection: a control
    // 100 tall with length 0.5 gets 50 more below.
    return rect.adjusted(0, 0, 0, offset_ + rect.height() * length_);
}

void ReflectionEffect::draw(QPainter* painter) {
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, NoPad);
    if (source.isNull()) {
        return;
    }
    painter->drawPixmap(offset, source);

    const QSizeF size = source.deviceIndependentSize();
    const int reflectedHeight = static_cast<int>(std::ceil(size.height() * length_));
    if (reflectedHeight <= 0) {
        return;
    }
    const qreal ratio = source.devicePixelRatio();
    // The copy works in physical pixels: 21 logical rows at ratio 1.5 become 32.
    const int physicalRows = static_cast<int>(std::ceil(reflectedHeight * ratio));
    QImage mirrored = source.toImage()
                          .copy(0, source.height() - physicalRows, source.width(), physicalRows)
                          .mirrored(false, true)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter fade(&mirrored);
        // DestinationIn keeps the image's colours and multiplies them by the gradient's alpha.
        fade.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient alpha(0, 0, 0, mirrored.height());
        alpha.setColorAt(0, QColor(0, 0, 0, static_cast<int>(255 * opacity_)));
        alpha.setColorAt(1, QColor(0, 0, 0, 0));
        fade.fillRect(mirrored.rect(), alpha);
    }
    // Set after the fade, whose coordinates are physical pixels; from here the image draws at its
    // logical size.
    mirrored.setDevicePixelRatio(ratio);
    painter->drawImage(QPointF(offset.x(), offset.y() + size.height() + offset_), mirrored);
}

}  // namespace mt
