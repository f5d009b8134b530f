#pragma once

#include <QAbstractButton>

namespace mt {

// The window's push buttons: the round "Tap BPM" button, the circle "?" button and the close
// button with its cross. DoubleClicked comes on the second press of a double click, besides
// the two clicked signals of its presses.
class HudButton : public QAbstractButton {
    Q_OBJECT

  public:
    enum class Shape { Round, Circle, Close };

    HudButton(Shape shape, const QString& text, QWidget* parent = nullptr);

    // Controls lying on the tool bar are drawn dimmed with it.
    void SetOpacity(qreal opacity);
    qreal Opacity() const { return opacity_; }
    QSize sizeHint() const override;
    // A button that stands for something going on: lit (it plays), or marked (it comes next).
    enum class Light { Off, Lit, Marked };
    void SetLight(Light light);
    Light CurrentLight() const { return light_; }

  signals:
    void DoubleClicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    Shape shape_;
    qreal opacity_ = 1.0;
    Light light_ = Light::Off;
};

}  // namespace mt
