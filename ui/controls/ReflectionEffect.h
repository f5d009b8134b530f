#pragma once

#include <QGraphicsEffect>

namespace mt {

// A mirror image of the control right under its bottom edge, Length times the control's height
// tall, fading from Opacity to nothing.
class ReflectionEffect : public QGraphicsEffect {
    Q_OBJECT

  public:
    explicit ReflectionEffect(QObject* parent = nullptr);

    qreal Opacity() const { return opacity_; }
    qreal Offset() const { return offset_; }
    qreal Length() const { return length_; }

    QRectF boundingRectFor(const QRectF& rect) const override;

  protected:
    void draw(QPainter* painter) override;

  private:
    qreal opacity_ = 0.5;
    qreal offset_ = 0.0;
    qreal length_ = 0.5;
};

}  // namespace mt
