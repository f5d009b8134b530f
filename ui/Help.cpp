#include "ui/Help.h"

#include <QKeyEvent>
#include <QPainter>

#include "ui/controls/ImageViewer.h"

namespace mt {

THelp::THelp(const QPixmap& picture, QWidget* parent) : THelp(std::function<QPixmap()>(), parent) {
    imageViewer1_->SetBitmap(picture);
}

THelp::THelp(std::function<QPixmap()> loadPicture, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      imageViewer1_(new ImageViewer(this)),
      loadPicture_(std::move(loadPicture)) {
    setObjectName("Help");
    setWindowTitle("Help");
    setFixedSize(kWidth, kHeight);
    // Per-pixel alpha comes from what the window paints; the opaque fill below makes every pixel
    // opaque, so it looks like an ordinary borderless window.
    setAttribute(Qt::WA_TranslucentBackground);
    // The keys that hide the help come to the window itself; the viewer takes no focus.
    setFocusPolicy(Qt::StrongFocus);

    imageViewer1_->setObjectName("ImageViewer1");
    imageViewer1_->setGeometry(rect());
    imageViewer1_->SetBitmapScale(kBitmapScale);
    connect(imageViewer1_, &ImageViewer::Clicked, this, &THelp::ImageViewer1Click);
}

void THelp::ShowOver(QWidget& mainWindow) {
    shownOver_ = &mainWindow;
    show();
    raise();
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
    const QPoint mainTopLeft = mainWindow.frameGeometry().topLeft();
    move(mainTopLeft);
}

void THelp::showEvent(QShowEvent* event) {
    if (loadPicture_) {
        imageViewer1_->SetBitmap(loadPicture_());
        loadPicture_ = nullptr;
    }
    QWidget::showEvent(event);
}

void THelp::ImageViewer1Click() {
    hide();
    // Without a window manager nothing else would make the main window active again, and the
    // keyboard would go nowhere.
    if (shownOver_ != nullptr && shownOver_->isVisible()) {
        shownOver_->activateWindow();
    }
}

void THelp::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Escape:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            event->accept();
            ImageViewer1Click();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void THelp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), QColor::fromRgba(kBrush2));
}

}  // namespace mt
