#include "InnerGlowEffect.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace mt {
namespace {

// A cheap blur: down to a fraction of the size and smoothly back up.
QImage Blurred(const QImage& image, int radius) {
    const int factor = std::max(1, radius);
    const QImage small =
        image.scaled(std::max(1, image.width() / factor), std::max(1, image.height() / factor),
                     Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return small.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

InnerGlowEffect::InnerGlowEffect(QObject* parent) : QGraphicsEffect(parent) {}

void InnerGlowEffect::SetSoftness(qreal softness) {
    softness_ = softness;
    update();
}

void InnerGlowEffect::SetOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void InnerGlowEffect::SetGlowColor(const QColor& color) {
    color_ = color;
    update();
}

void InnerGlowEffect::draw(QPainter* painter) {
    QPoint offset;
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, NoPad);
    if (source.isNull()) {
        return;
    }
    const QImage shape = source.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // Colour where the picture is not (including a margin around the box), blurred inwards,
    // then kept only where the picture is: a band of colour along the inside of its outline.
    const int reach = std::max(2, static_cast<int>(std::lround(softness_ * 14)));
    QImage outside(shape.width() + 2 * reach, shape.height() + 2 * reach,
                   QImage::Format_ARGB32_Premultiplied);
    outside.fill(color_);
    {
        QPainter cut(&outside);
        cut.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        cut.drawImage(reach, reach, shape);
    }
    QImage glow = Blurred(outside, reach).copy(reach, reach, shape.width(), shape.height());
    {
        QPainter keep(&glow);
        keep.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        keep.drawImage(0, 0, shape);
    }

    const QTransform restore = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(offset, source);
    painter->setOpacity(opacity_);
    painter->drawImage(offset, glow);
    painter->setOpacity(1.0);
    painter->setWorldTransform(restore);
}

}  // namespace mt
