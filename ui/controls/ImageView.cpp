/*
 * Draws one pixmap centred in the widget and turns left clicks and button keys into signals. The
 * setters store their state and schedule a repaint; paintEvent then combines picture, opacity and
 * mirroring, using PictureRect for the placement. A mouse click is tracked from press to release
 * through pressed_, while keys go through Click, and both end in the same Clicked signal.
 */
#include "ui/controls/ImageView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace mt {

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

QRectF ImageView::PictureRect() const {
    if (picture_.isNull()) {
        return {};
    }
    const QSizeF natural = picture_.deviceIndependentSize();
    // The 1.0 stops a small picture from growing. A 200 by 100 picture in a 100 by 100 box gets
    // min(1, 0.5, 1) = 0.5, so it is drawn 100 by 50 with its top at 25.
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
    if (picture_.isNull()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    if (mirrored_) {
        // The origin moves to the right edge before the flip, so x lands at width - x and stays
        // inside the box; flipping first would put the picture outside it.
        painter.translate(width(), 0);
        painter.scale(-1, 1);
    }
    painter.drawPixmap(PictureRect(), picture_, QRectF(picture_.rect()));
}

void ImageView::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ImageView::mouseReleaseEvent(QMouseEvent* event) {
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
    // Auto-repeat is left out so that a held key clicks once. The keypad's Enter carries
    // KeypadModifier, which is masked off; with any other modifier the key goes on to QWidget.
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
