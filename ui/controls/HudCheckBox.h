#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;

namespace mt {

// A check box whose whole area, caption space included, toggles it; a later check box lying
// over the right part of this one takes the clicks there.
//
// The focus glow is drawn when this box is its window's focus widget, not only when it has
// application focus: the engine marks the step being played by focusing its box, and that
// must show while another program's window is active. SetGlow draws it without the focus, for
// the step being played while the user types somewhere else.
class HudCheckBox : public QAbstractButton {
    Q_OBJECT

  public:
    explicit HudCheckBox(QWidget* parent = nullptr);

    bool ShowsGlow() const;
    void SetGlow(bool glow);
    QSize sizeHint() const override;
    // Repaints what the glow changes: the square with its glow, the only part of the box that
    // is drawn. The playing engine moves the glow every tick; repainting the whole box would
    // repaint what lies under its empty caption space (the window's background, the next box)
    // too.
    void UpdateGlow();
    // The box lies on a plain colour, over nothing drawn by the controls beneath it: it paints
    // that colour itself, so that Qt repaints the glow alone, not the window's background and
    // the boxes around.
    void SetBackdrop(const QColor& colour);

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    // The square, its glow and its check mark, in the box's coordinates.
    static void PaintSquare(QPainter& painter, int height, bool glows, bool checked);

    bool glow_ = false;
    QColor backdrop_;
};

}  // namespace mt
