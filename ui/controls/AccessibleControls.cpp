/*
 * Describes the program's own controls to assistive technology through Qt's accessibility
 * interfaces. CreateControlAccessible picks the interface for a widget, which then reads roles,
 * states and texts from the live widget at each request, so little is stored here. Actions are
 * carried out by the widget's own click or popup methods, and what is not handled goes to
 * QAccessibleWidget. The combo box also makes a separate label object on demand, to carry its
 * accessible name.
 */
#include "ui/controls/AccessibleControls.h"

#include <QAbstractItemView>
#include <QPointer>

#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

// The label a combo box is labelled by: its name is the box's accessible name. Not a widget and
// not shown; the box's interface owns it.
class AccessibleBoxLabel : public QAccessibleInterface {
  public:
    explicit AccessibleBoxLabel(QWidget* box) : box_(box) {}

    bool isValid() const override { return !box_.isNull(); }
    // No QObject stands behind the label, so it cannot be looked up by object; the combo box
    // registers it and keeps its id instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return box_.isNull() ? nullptr : box_->window()->windowHandle();
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match) const override {
        // The other half of the relation the combo box reports: the box names this object as its
        // Label, and this object names the box as Labelled. The flag describes the object returned
        // with it.
        if (box_.isNull() || (match & QAccessible::Labelled) == 0) {
            return {};
        }
        return {{QAccessible::queryAccessibleInterface(box_.data()), QAccessible::Labelled}};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int /*x*/, int /*y*/) const override { return nullptr; }
    // The box is given as parent, although its own child list holds only the drop-down view.
    QAccessibleInterface* parent() const override {
        return box_.isNull() ? nullptr : QAccessible::queryAccessibleInterface(box_.data());
    }
    QAccessibleInterface* child(int /*index*/) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface* /*child*/) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        // Read from the box at each request, so a later change of its accessible name shows up
        // without an update here.
        return t == QAccessible::Name && !box_.isNull() ? box_->accessibleName() : QString();
    }
    void setText(QAccessible::Text /*t*/, const QString& /*text*/) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = true;
        return state;
    }

  private:
    // Turns null when the box is destroyed; each method that uses it checks this first, and
    // isValid() then reports false.
    QPointer<QWidget> box_;
};

}  // namespace

AccessibleImageView::AccessibleImageView(ImageView* view) : QAccessibleWidget(view) {}

ImageView* AccessibleImageView::View() const {
    // The cast holds because the constructor accepts nothing but an ImageView; the Box() methods
    // below rest on the same rule.
    return static_cast<ImageView*>(widget());
}

QAccessible::Role AccessibleImageView::role() const {
    // Decided at each request, so a picture that becomes pressable changes from graphic to button.
    return View()->Pressable() ? QAccessible::Button : QAccessible::Graphic;
}

QStringList AccessibleImageView::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    // A disabled picture keeps its button role but does not offer the press action.
    if (View()->Pressable() && View()->isEnabled()) {
        names.prepend(pressAction());
    }
    return names;
}

void AccessibleImageView::doAction(const QString& actionName) {
    // The conditions are checked again here, because the picture may have been disabled after the
    // action names were read.
    if (actionName == pressAction() && View()->Pressable() && View()->isEnabled()) {
        View()->Click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList AccessibleImageView::keyBindingsForAction(const QString& actionName) const {
    if (actionName == pressAction() && View()->Pressable()) {
        return {QStringLiteral("Space")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

AccessibleHudCheckBox::AccessibleHudCheckBox(HudCheckBox* box)
    : QAccessibleWidget(box, QAccessible::CheckBox) {}

HudCheckBox* AccessibleHudCheckBox::Box() const {
    return static_cast<HudCheckBox*>(widget());
}

QAccessible::State AccessibleHudCheckBox::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    // The base class knows only general widget state, so the tick and the held-down look are added
    // from the box itself.
    state.checkable = true;
    state.checked = Box()->isChecked();
    state.pressed = Box()->isDown();
    return state;
}

QStringList AccessibleHudCheckBox::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    if (Box()->isEnabled()) {
        // Each prepend goes to the front, so the final order is toggle, press, then the base
        // class's actions.
        names.prepend(pressAction());
        names.prepend(toggleAction());
    }
    return names;
}

void AccessibleHudCheckBox::doAction(const QString& actionName) {
    if ((actionName == toggleAction() || actionName == pressAction()) && Box()->isEnabled()) {
        // Toggle and press both go through click(), so the change takes the same path as any other
        // click on the box.
        Box()->click();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList AccessibleHudCheckBox::keyBindingsForAction(const QString& actionName) const {
    if (actionName == toggleAction() || actionName == pressAction()) {
        return {QStringLiteral("Space")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

AccessibleHudComboBox::AccessibleHudComboBox(HudComboBox* box)
    : QAccessibleWidget(box, QAccessible::ComboBox) {}

AccessibleHudComboBox::~AccessibleHudComboBox() {
    // 0 means that no label was ever requested. Otherwise the registered label has to be removed
    // here, as nothing else in this class releases it.
    if (labelId_ != 0) {
        QAccessible::deleteAccessibleInterface(labelId_);
    }
}

HudComboBox* AccessibleHudComboBox::Box() const {
    return static_cast<HudComboBox*>(widget());
}

int AccessibleHudComboBox::childCount() const {
    return 1;
}

QAccessibleInterface* AccessibleHudComboBox::child(int index) const {
    // The drop-down's item view is the single child, matching childCount(); any other index gives
    // null.
    return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
}

int AccessibleHudComboBox::indexOfChild(const QAccessibleInterface* child) const {
    // Children are compared by the QObject behind them, and index 0 must agree with child().
    return child != nullptr && child->object() == Box()->view() ? 0 : -1;
}

QAccessibleInterface* AccessibleHudComboBox::childAt(int /*x*/, int /*y*/) const {
    return nullptr;
}

QString AccessibleHudComboBox::text(QAccessible::Text t) const {
#ifdef Q_OS_UNIX
    // On Unix the name is the chosen item, and the accessible name is delivered through the label
    // relation below. Elsewhere the chosen item serves as the name only if no accessible name is
    // set. With the accessible name "Octave" and "4" chosen, Name gives "4" on Unix and is left to
    // the base class elsewhere, while Value gives "4" on both.
    const bool nameIsChoice = true;
#else
    const bool nameIsChoice = widget()->accessibleName().isEmpty();
#endif
    if (t == QAccessible::Value || (t == QAccessible::Name && nameIsChoice)) {
        return Box()->SelectedText();
    }
    return QAccessibleWidget::text(t);
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>> AccessibleHudComboBox::relations(
    QAccessible::Relation match) const {
    auto related = QAccessibleWidget::relations(match);
    // Without an accessible name the label would have no text, so none is reported.
    if ((match & QAccessible::Label) != 0 && !widget()->accessibleName().isEmpty()) {
        if (labelId_ == 0) {
            // Made at the first request and reused through labelId_; registering on each call
            // would leave behind labels that the destructor, knowing one id, could not remove.
            labelId_ = QAccessible::registerAccessibleInterface(new AccessibleBoxLabel(widget()));
        }
        related.append({QAccessible::accessibleInterface(labelId_), QAccessible::Label});
    }
    return related;
}

QAccessible::State AccessibleHudComboBox::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    // The view sits in the popup's own top-level window, so that window's visibility tells whether
    // the list is open.
    const QWidget* list = Box()->view()->window();
    state.expanded = list != nullptr && list->isVisible();
    // Kept as the exact opposite, so that one of the two flags is set at a time.
    state.collapsed = !state.expanded;
    return state;
}

QStringList AccessibleHudComboBox::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    if (Box()->isEnabled()) {
        names.prepend(pressAction());
        names.prepend(showMenuAction());
    }
    return names;
}

void AccessibleHudComboBox::doAction(const QString& actionName) {
    if ((actionName == showMenuAction() || actionName == pressAction()) && Box()->isEnabled()) {
        // Both actions open the list; picking an item is then done in the list's view.
        Box()->showPopup();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

AccessibleHudSpinBox::AccessibleHudSpinBox(HudSpinBox* box)
    : QAccessibleWidget(box, QAccessible::SpinBox) {}

HudSpinBox* AccessibleHudSpinBox::Box() const {
    return static_cast<HudSpinBox*>(widget());
}

QString AccessibleHudSpinBox::text(QAccessible::Text t) const {
    // Only the value is taken from the box, as the text it shows; name, description and the rest
    // come from the base class.
    if (t == QAccessible::Value) {
        return Box()->Text();
    }
    return QAccessibleWidget::text(t);
}

// An interface factory for Qt. The strings must equal the meta-object class names, namespace
// included, or the branch silently stops matching. Qt also asks with the names of base classes,
// and null tells it to go on looking. Qt takes over the returned object.
QAccessibleInterface* CreateControlAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("mt::ImageView")) {
        if (auto* view = qobject_cast<ImageView*>(object)) {
            return new AccessibleImageView(view);
        }
    } else if (className == QLatin1String("mt::HudCheckBox")) {
        if (auto* box = qobject_cast<HudCheckBox*>(object)) {
            return new AccessibleHudCheckBox(box);
        }
    } else if (className == QLatin1String("mt::HudComboBox")) {
        if (auto* box = qobject_cast<HudComboBox*>(object)) {
            return new AccessibleHudComboBox(box);
        }
    } else if (className == QLatin1String("mt::HudSpinBox")) {
        if (auto* box = qobject_cast<HudSpinBox*>(object)) {
            return new AccessibleHudSpinBox(box);
        }
    }
    return nullptr;
}

}  // namespace mt
