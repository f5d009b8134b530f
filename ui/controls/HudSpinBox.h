#pragma once

#include <QWidget>

class QLineEdit;

namespace mt {

// A spin box for a float value (the window's BPM box). Its value is clamped to its range; the
// arrows, the Up and Down keys and each notch of the mouse wheel step it by the increment (the
// wheel ten times as far with Ctrl, as Qt's spin boxes do), and the wheel does so without taking
// the focus; it shows the value rounded to a whole number but keeps a typed fraction; typed text
// that is not a finite number is ignored.
//
// The user is editing from the moment they go into the box (a click on its text, Tab, or a key
// typed there) until they leave it: Return or Enter and every way of moving the focus elsewhere
// (Tab, a click on another control) take the typed text, Escape drops it, and a click anywhere
// else in the window takes it as well, even on a control that takes no focus. EditingEnded then
// tells the owner. The box's window losing activation (another window, a popup) ends nothing. A
// focus move by the program ends the editing but leaves the typed text pending until the user
// comes back to it.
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
    // Read-only, the box shows a value set by the program and takes no typing, arrows, keys or
    // wheel (an editing under way is dropped).
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return readOnly_; }
    // How many decimals the box shows (0, the default: a whole number).
    void SetDecimals(int decimals);

    QLineEdit* Editor() const { return edit_; }
    // The shown text, a whole number unless decimals were asked for.
    QString Text() const;
    // What the arrows do; public so that the arrows' areas can be tested by name.
    QRect UpArrowRect() const;
    QRect DownArrowRect() const;
    // The user is editing in the box (see above).
    bool Editing() const { return editing_; }

  signals:
    void Changed();
    // The user has left the box.
    void EditingEnded();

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
    void BeginEditing();
    // Ends the editing; with commit, what was typed becomes the value first.
    void EndEditing(bool commit);
    // A press anywhere in the window outside this box, while editing.
    bool IsPressElsewhere(QObject* watched, QEvent* event) const;
    void SetUserValue(float value);
    void ShowValue();
    float Clamp(float value) const;

    QLineEdit* edit_;
    // Until the owner gives its own: the range and value of a fresh QDoubleSpinBox.
    float value_ = 0.0f;
    float minimum_ = 0.0f;
    float maximum_ = 99.0f;
    float increment_ = 1.0f;
    bool readOnly_ = false;
    int decimals_ = 0;
    // Wheel movement short of a whole notch, kept so that a touchpad's small steps add up.
    int wheelRemainder_ = 0;
    // While true the box watches the application's mouse presses for one outside it.
    bool editing_ = false;
};

}  // namespace mt
