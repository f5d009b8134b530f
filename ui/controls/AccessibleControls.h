#pragma once

#include <QAccessibleWidget>

namespace mt {

class HudCheckBox;
class HudComboBox;
class HudSpinBox;
class ImageView;

// What assistive technology (a screen reader, GUI automation) sees of the custom controls. Qt's
// own interface covers HudButton (a QAbstractButton); these cover the controls Qt would show as
// anonymous fillers, and the combo box, whose name Qt would take from its chosen item. Names are
// the owner's (setAccessibleName); the description falls back to the tool tip, as Qt's does.

// A pressable ImageView is a push button whose press action clicks it (Clicked, so the same
// handler a mouse click runs); any other ImageView is a graphic.
class AccessibleImageView : public QAccessibleWidget {
  public:
    explicit AccessibleImageView(ImageView* view);

    QAccessible::Role role() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

  private:
    ImageView* View() const;
};

// The check box: its tick as the checked state; the toggle and press actions click it, as the
// mouse and Space do.
class AccessibleHudCheckBox : public QAccessibleWidget {
  public:
    explicit AccessibleHudCheckBox(HudCheckBox* box);

    QAccessible::State state() const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

  private:
    HudCheckBox* Box() const;
};

// The combo box as desktop screen readers expect it. On Linux (AT-SPI) its name is the chosen
// item's text, as Qt's own interface has it, and what it chooses ("Measure", its accessible name)
// is told by a label it is labelled by: a label object for assistive technology only, so the
// window's widgets stay as they are. Elsewhere its name is its accessible name. Its value is the
// chosen item; its one child is the drop-down list, which its actions open, as a click does.
class AccessibleHudComboBox : public QAccessibleWidget {
  public:
    explicit AccessibleHudComboBox(HudComboBox* box);
    ~AccessibleHudComboBox() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override;
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

  private:
    HudComboBox* Box() const;

    // The label's id in Qt's registry of interfaces, made when first asked for.
    mutable QAccessible::Id labelId_ = 0;
};

// The spin box as a spin box whose value is the shown number; its editor, a line edit, is the
// part that takes the keyboard.
class AccessibleHudSpinBox : public QAccessibleWidget {
  public:
    explicit AccessibleHudSpinBox(HudSpinBox* box);

    QString text(QAccessible::Text t) const override;

  private:
    HudSpinBox* Box() const;
};

// The interface for an object of this folder's classes, by the class name Qt asks with; null for
// any other. Made to be called from a factory given to QAccessible::installFactory.
QAccessibleInterface* CreateControlAccessible(const QString& className, QObject* object);

}  // namespace mt
