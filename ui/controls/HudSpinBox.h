#pragma once

#include <QWidget>

class QLineEdit;

namespace mt {

// A spin box for a float value (the window's BPM box). Its value is clamped to its range; the
// arrows, the Up and Down keys and each notch of the mouse wheel step it by the increment (the
// wheel ten times as far with Ctrl, as Qt's spin boxes do), and the wheel does so without taking
// the focus; it shows the value rounded to a whole number but keeps a typed fraction; typed text
// that is not a finite number is ignored. Typed text counts on Return or when the user moves the
// focus elsewhere; a focus move by the program leaves it pending.
//
// Changed is raised for user changes of the value only. QSpinBox/QDoubleSpinBox would not do:
// they round a typed fraction away or emit valueChanged when the program sets the value.
class HudSpinBox : public QWidget {
    Q_OBJECT

  public:
    explicit HudSpinBox(QWidget* parent = nullptr);
    ~HudSpinBox() override;

    float Value() const { return value_; }
    // A change by the program: clamps, shows, raises no Changed.
    void SetValue(float value);
    void SetRange(float minimum, float maximum);
    void SetIncrement(float increment) { increment_ = increment; }

    QLineEdit* Editor() const { return edit_; }
    // The shown text, a whole number.
    QString Text() const;
    // What the arrows do; public so that the arrows' areas can be tested by name.
    QRect UpArrowRect() const;
    QRect DownArrowRect() const;

  signals:
    void Changed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void StepBy(float steps);
    void TurnWheel(QWheelEvent* event);
    void CommitTypedText();
    void SetUserValue(float value);
    void ShowValue();
    float Clamp(float value) const;

    QLineEdit* edit_;
    // Until the owner gives its own: the range and value of a fresh QDoubleSpinBox.
    float value_ = 0.0f;
    float minimum_ = 0.0f;
    float maximum_ = 99.0f;
    float increment_ = 1.0f;
    // Wheel movement short of a whole notch, kept so that a touchpad's small steps add up.
    int wheelRemainder_ = 0;
};

}  // namespace mt
