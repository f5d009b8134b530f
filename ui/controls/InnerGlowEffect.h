#pragma once

#include <QColor>
#include <QGraphicsEffect>

namespace mt {

// A glow of GlowColor inside the picture's edges; Softness (0 to 1) sets how far it reaches in.
// Designed off; the donate image's enter and leave handlers switch it with setEnabled.
class InnerGlowEffect : public QGraphicsEffect {
    Q_OBJECT

  public:
    explicit InnerGlowEffect(QObject* parent = nullptr);

    qreal Softness() const { return softness_; }
    void SetSoftness(qreal softness);
    qreal Opacity() const { return opacity_; }
    void SetOpacity(qreal opacity);
    QColor GlowColor() const { return color_; }
    void SetGlowColor(const QColor& color);

  protected:
    void draw(QPainter* painter) override;

  private:
    qreal softness_ = 0.4;
    qreal opacity_ = 0.9;
    QColor color_ = QColor::fromRgba(0xFFFFB900);
};

}  // namespace mt
