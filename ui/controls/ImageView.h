#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QPainter;

namespace mt {

// A picture in a box, shown the way the window's images are: a picture larger than the box is
// scaled down to fit keeping its proportions, a smaller one keeps its size; either way centred.
// Presses are taken here, so an image lying on the tool bar does not start a window move.
// A pressable view (Play, Stop, Donate) is a button for the keyboard too: Tab reaches it (a click
// does not take the focus), and Space, Return or Enter click it (the window may take Space for a
// key of its own first). While it is its window's focus widget it shows the focus as the other
// controls do: the outline in the accent colour with a glow fading inwards, round its picture.
class ImageView : public QWidget {
    Q_OBJECT

  public:
    explicit ImageView(QWidget* parent = nullptr);

    void SetPicture(const QPixmap& picture);
    const QPixmap& Picture() const { return picture_; }
    // Left to right mirror of the shown picture (not of the picture itself).
    void SetMirrored(bool mirrored);
    bool Mirrored() const { return mirrored_; }
    // Controls lying on the tool bar are drawn dimmed with it.
    void SetOpacity(qreal opacity);
    // The view lies on a plain colour and nothing else: it paints that colour under its picture
    // itself, so that Qt repaints it alone, not the window's background and the views around.
    void SetBackdrop(const QColor& colour);
    // Where the picture is drawn inside the box.
    QRectF PictureRect() const;
    // Makes the view a button for the keyboard and for assistive technology (see above).
    void SetPressable(bool pressable);
    bool Pressable() const { return pressable_; }
    // Raises Clicked as a click does: the keys and the accessible press action come here.
    void Click();
    // A pressable view that is its window's focus widget.
    bool ShowsFocus() const;

  signals:
    void Clicked();
    void Entered();
    void Left();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void PaintFocus(QPainter& painter) const;

    QPixmap picture_;
    bool mirrored_ = false;
    qreal opacity_ = 1.0;
    QColor backdrop_;
    bool pressed_ = false;
    bool pressable_ = false;
};

}  // namespace mt
