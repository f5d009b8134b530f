#include "ui/Help.h"

#include <QPainter>

#include "ui/controls/ImageViewer.h"

namespace mt {

THelp::THelp(const QPixmap& picture, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), imageViewer1_(new ImageViewer(this)) {
    setObjectName("Help");
    setWindowTitle("Help");
    setFixedSize(kWidth, kHeight);
    // Per-pixel alpha comes from what the window paints; the opaque fill below makes every pixel
    // opaque, so it looks like an ordinary borderless window.
    setAttribute(Qt::WA_TranslucentBackground);

    imageViewer1_->setObjectName("ImageViewer1");
    imageViewer1_->setGeometry(rect());
    imageViewer1_->SetBitmap(picture);
    imageViewer1_->SetBitmapScale(kBitmapScale);
    connect(imageViewer1_, &ImageViewer::Clicked, this, &THelp::ImageViewer1Click);
}

void THelp::ShowOver(const QWidget& mainWindow) {
    show();
    raise();
    activateWindow();
    const QPoint mainTopLeft = mainWindow.frameGeometry().topLeft();
    move(mainTopLeft);
}

void THelp::ImageViewer1Click() {
    hide();
}

void THelp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), QColor::fromRgba(kBrush2));
}

}  // namespace mt
