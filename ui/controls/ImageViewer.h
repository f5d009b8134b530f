#pragma once

#include <QPixmap>
#include <QWidget>

namespace mt {

// A picture on a framed panel: a dark grey area in a darker border, inset from the edges, with
// the picture drawn at a fixed scale and centred. It has no scroll bars, no zoom and no dragging;
// a left click anywhere on it, the margins included, is reported as one Clicked.
class ImageViewer : public QWidget {
    Q_OBJECT

  public:
    static constexpr QRgb kPanelFill = 0xFF404040;
    static constexpr QRgb kPanelBorder = 0xFF303030;
    static constexpr int kPanelInset = 2;

    explicit ImageViewer(QWidget* parent = nullptr);

    void SetBitmap(const QPixmap& bitmap);
    const QPixmap& Bitmap() const { return bitmap_; }
    // Share of the picture's pixel size it is drawn at.
    void SetBitmapScale(qreal scale);
    qreal BitmapScale() const { return bitmapScale_; }
    // Where the picture is drawn, in the viewer's coordinates.
    QRectF BitmapRect() const;

  signals:
    void Clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QPixmap bitmap_;
    qreal bitmapScale_ = 1.0;
    bool pressed_ = false;
};

}  // namespace mt
