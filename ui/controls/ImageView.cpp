/*
 * Draws one picture centred in a widget, shrunk to fit if needed, and turns mouse and key input
 * into signals. The setters store state and ask for a repaint; paintEvent fills the backdrop, then
 * draws a picture at natural size directly and a shrunk one through a cache shared by the views.
 * The focus rings go on last and are not part of the cached drawing. A left press and release
 * inside the box raises Clicked whether or not the view is pressable; the key path requires it.
 */
#include "ui/controls/ImageView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <vector>

#include "ui/controls/HudLook.h"

namespace mt {
namespace {

// The focus look of the combo boxes, round: the outline and three rings fading inwards.
constexpr int kFocusGlowRings = 3;

// A picture drawn smaller than it is, as one look at one size: the scaled drawing is made once
// and then only copied. The step LEDs are the pictures of the two LEDs at a tenth of their area,
// and the chase repaints two of them at every tick.
struct ScaledPicture {
    // The fields from here to Opacity identify a look and must all match for Drawn to be reused;
    // anything new that alters the drawing has to join them.
    qint64 Key = 0;
    QSize Size;
    qreal Ratio = 0;
    bool Mirrored = false;
    qreal Opacity = 0;
    QPixmap Drawn;
};

// The looks drawn so far; a handful in this window, forgotten all at once should there ever be
// many more.
std::vector<ScaledPicture>& ScaledPictures() {
    static std::vector<ScaledPicture> pictures;
    return pictures;
}
constexpr std::size_t kMostScaledPictures = 32;

void DrawPicture(QPainter& painter, const QPixmap& picture, const QRectF& target, qreal opacity,
                 bool mirrored, qreal width) {
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    // The flip maps x to width - x: in a box 40 wide, a target from 10 to 30 lands on 10 to 30
    // again, so a centred picture stays in place.
    if (mirrored) {
        painter.translate(width, 0);
        painter.scale(-1, 1);
    }
    painter.drawPixmap(target, picture, QRectF(picture.rect()));
}

}  // namespace

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::SetPicture(const QPixmap& picture) {
    // The LED chase sets the same picture again and again; skip the repaint then.
    if (picture.cacheKey() == picture_.cacheKey()) {
        return;
    }
    picture_ = picture;
    update();
}

void ImageView::SetMirrored(bool mirrored) {
    mirrored_ = mirrored;
    update();
}

void ImageView::SetOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void ImageView::SetBackdrop(const QColor& colour) {
    backdrop_ = colour;
    // With this attribute Qt does not clear the widget first, so paintEvent must fill the whole
    // box even when there is no picture.
    setAttribute(Qt::WA_OpaquePaintEvent, colour.isValid());
    update();
}

QRectF ImageView::PictureRect() const {
    if (picture_.isNull()) {
        return {};
    }
    const QSizeF natural = picture_.deviceIndependentSize();
    // The 1.0 prevents enlarging. A 100x50 picture in a 40x40 box gives min(1, 0.4, 0.8) = 0.4, so
    // it is shown 40x20 at (0, 10).
    const qreal scale = std::min({1.0, width() / natural.width(), height() / natural.height()});
    const QSizeF shown = natural * scale;
    return {(width() - shown.width()) / 2.0, (height() - shown.height()) / 2.0, shown.width(),
            shown.height()};
}

void ImageView::SetPressable(bool pressable) {
    pressable_ = pressable;
    setFocusPolicy(pressable ? Qt::TabFocus : Qt::NoFocus);
}

void ImageView::Click() {
    emit Clicked();
}

void ImageView::paintEvent(QPaintEvent* /*event*/) {
    if (picture_.isNull() && !backdrop_.isValid()) {
        return;
    }
    QPainter painter(this);
    if (backdrop_.isValid()) {
        painter.fillRect(rect(), backdrop_);
        if (picture_.isNull()) {
            return;
        }
    }
    const QRectF target = PictureRect();
    if (target.size() == picture_.deviceIndependentSize()) {
        DrawPicture(painter, picture_, target, opacity_, mirrored_, width());
        PaintFocus(painter);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    auto& pictures = ScaledPictures();
    const auto found = std::find_if(pictures.begin(), pictures.end(), [&](const ScaledPicture& p) {
        return p.Key == picture_.cacheKey() && p.Size == size() && p.Ratio == ratio &&
               p.Mirrored == mirrored_ && p.Opacity == opacity_;
    });
    if (found != pictures.end()) {
        painter.drawPixmap(0, 0, found->Drawn);
        PaintFocus(painter);
        return;
    }
    if (pictures.size() >= kMostScaledPictures) {
        pictures.clear();
    }
    // Sized in device pixels: a 20x20 box at ratio 1.5 gets 30x30, while the ratio set next keeps
    // the drawing coordinates those of the widget.
    QPixmap drawn(size() * ratio);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    {
        // The block ends this painter before the pixmap is copied into the cache and drawn.
        QPainter scaled(&drawn);
        DrawPicture(scaled, picture_, target, opacity_, mirrored_, width());
    }
    pictures.push_back({picture_.cacheKey(), size(), ratio, mirrored_, opacity_, drawn});
    painter.drawPixmap(0, 0, drawn);
    PaintFocus(painter);
}

bool ImageView::ShowsFocus() const {
    const QWidget* top = window();
    // Asks the window rather than hasFocus(), so the rings stay while the window is inactive.
    return pressable_ && top != nullptr && top->focusWidget() == this;
}

void ImageView::PaintFocus(QPainter& painter) const {
    if (!ShowsFocus()) {
        return;
    }
    // Direct drawing leaves its mirroring and opacity on the painter, which would otherwise affect
    // the rings.
    painter.resetTransform();
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor glow = QColor::fromRgba(hud::kAccent);
    painter.setPen(QPen(glow, 1));
    painter.drawEllipse(frame);
    for (int ring = 1; ring <= kFocusGlowRings; ++ring) {
        // The alphas for rings 1 to 3 are 0.3375, 0.225 and 0.1125.
        glow.setAlphaF(0.45 * (kFocusGlowRings + 1 - ring) / (kFocusGlowRings + 1));
        painter.setPen(QPen(glow, 1));
        painter.drawEllipse(frame.adjusted(ring, ring, -ring, -ring));
    }
}

void ImageView::focusInEvent(QFocusEvent* event) {
    update();
    QWidget::focusInEvent(event);
}

void ImageView::focusOutEvent(QFocusEvent* event) {
    update();
    QWidget::focusOutEvent(event);
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
    // Dragging out of the box before releasing cancels the click.
    const bool click = pressed_ && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) {
        emit Clicked();
    }
}

void ImageView::keyPressEvent(QKeyEvent* event) {
    const bool clickKey = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return ||
                          event->key() == Qt::Key_Enter;
    // A held key clicks once, and the keypad modifier is ignored so that the keypad's Enter works.
    if (pressable_ && clickKey && !event->isAutoRepeat() &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        Click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImageView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit Entered();
}

void ImageView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit Left();
}

}  // namespace mt
