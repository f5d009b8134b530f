#include "ui/controls/AccessibleControls.h"

#include <QAbstractItemView>

#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt {

AccessibleImageView::AccessibleImageView(ImageView* view) : QAccessibleWidget(view) {}

ImageView* AccessibleImageView::View() const {
    return static_cast<ImageView*>(widget());
}

QAccessible::Role AccessibleImageView::role() const {
    return View()->Pressable() ? QAccessible::Button : QAccessible::Graphic;
}

QStringList AccessibleImageView::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    if (View()->Pressable() && View()->isEnabled()) {
        names.prepend(pressAction());
    }
    return names;
}

void AccessibleImageView::doAction(const QString& actionName) {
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
    state.checkable = true;
    state.checked = Box()->isChecked();
    state.pressed = Box()->isDown();
    return state;
}

QStringList AccessibleHudCheckBox::actionNames() const {
    QStringList names = QAccessibleWidget::actionNames();
    if (Box()->isEnabled()) {
        names.prepend(pressAction());
        names.prepend(toggleAction());
    }
    return names;
}

void AccessibleHudCheckBox::doAction(const QString& actionName) {
    if ((actionName == toggleAction() || actionName == pressAction()) && Box()->isEnabled()) {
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

HudComboBox* AccessibleHudComboBox::Box() const {
    return static_cast<HudComboBox*>(widget());
}

int AccessibleHudComboBox::childCount() const {
    return 1;
}

QAccessibleInterface* AccessibleHudComboBox::child(int index) const {
    return index == 0 ? QAccessible::queryAccessibleInterface(Box()->view()) : nullptr;
}

int AccessibleHudComboBox::indexOfChild(const QAccessibleInterface* child) const {
    return child != nullptr && child->object() == Box()->view() ? 0 : -1;
}

QAccessibleInterface* AccessibleHudComboBox::childAt(int /*x*/, int /*y*/) const {
    return nullptr;
}

QString AccessibleHudComboBox::text(QAccessible::Text t) const {
    if (t == QAccessible::Value ||
        (t == QAccessible::Name && widget()->accessibleName().isEmpty())) {
        return Box()->SelectedText();
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State AccessibleHudComboBox::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    const QWidget* list = Box()->view()->window();
    state.expanded = list != nullptr && list->isVisible();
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
    if (t == QAccessible::Value) {
        return Box()->Text();
    }
    return QAccessibleWidget::text(t);
}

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
