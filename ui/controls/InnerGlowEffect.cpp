#include "ui/controls/InnerGlowEffect.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace mt {
namespace {

// One box blur pass over a row-major grid of weights, along rows (step 1) or columns.
void BoxBlur(std::vector<float>& values, int width, int height, int radius, bool alongRows) {
    std::vector<float> line;
    const int length = alongRows ? width : height;
    const int lines = alongRows ? height : width;
    line.resize(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> float& {
            const int x = alongRows ? i : l;
            const int y = alongRows ? l : i;
            return values[static_cast<std::size_t>(y * width + x)];
        };
        for (int i = 0; i < length; ++i) {
            float sum = 0;
            int count = 0;
            for (int k = std::max(0, i - radius); k <= std::min(length - 1, i + radius); ++k) {
                sum += at(k);
                ++count;
            }
            line[static_cast<std::size_t>(i)] = sum / static_cast<float>(count);
        }
        for (int i = 0; i < length; ++i) {
            at(i) = line[static_cast<std::size_t>(i)];
        }
    }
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

    // How much of the outside (transparent parts and the space around the box) lies near each
    // pixel, blurred inwards and kept only where the picture is: a band of colour along the
    // inside of the picture's outline that fades towards its middle.
    const int reach = std::max(2, static_cast<int>(std::lround(softness_ * 10)));
    const int width = shape.width() + 2 * reach;
    const int height = shape.height() + 2 * reach;
    // Relative to the most opaque pixel: a picture drawn dimmed (on the tool bar) is still
    // "inside" everywhere it is drawn.
    int opaque = 1;
    for (int y = 0; y < shape.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < shape.width(); ++x) {
            opaque = std::max(opaque, qAlpha(row[x]));
        }
    }
    std::vector<float> outside(static_cast<std::size_t>(width * height), 1.0f);
    for (int y = 0; y < shape.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        for (int x = 0; x < shape.width(); ++x) {
            outside[static_cast<std::size_t>((y + reach) * width + x + reach)] =
                1.0f - static_cast<float>(qAlpha(row[x])) / static_cast<float>(opaque);
        }
    }
    for (int pass = 0; pass < 2; ++pass) {
        BoxBlur(outside, width, height, reach / 2 + 1, true);
        BoxBlur(outside, width, height, reach / 2 + 1, false);
    }
    QImage glow(shape.size(), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < shape.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(shape.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(glow.scanLine(y));
        for (int x = 0; x < shape.width(); ++x) {
            const float near = outside[static_cast<std::size_t>((y + reach) * width + x + reach)];
            const float strength = std::min(1.0f, 2.0f * near) * static_cast<float>(qAlpha(in[x])) /
                                   static_cast<float>(opaque);
            const int alpha = static_cast<int>(std::lround(255.0f * strength));
            out[x] = qPremultiply(qRgba(color_.red(), color_.green(), color_.blue(), alpha));
        }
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
