#pragma once

#include <QWidget>

namespace mt {

// The strip along the window's top. A press on its own surface raises MouseDown; presses on
// the controls lying on it go to those controls and never reach it.
class ToolBar : public QWidget {
    Q_OBJECT

  public:
    explicit ToolBar(QWidget* parent = nullptr);

    qreal Opacity() const { return opacity_; }
    void SetOpacity(qreal opacity);

  signals:
    void MouseDown();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    qreal opacity_ = 1.0;
};

}  // namespace mt
