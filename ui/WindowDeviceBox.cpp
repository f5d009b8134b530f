#include "ui/WindowDeviceBox.h"

#include <QWidget>

#include "ui/controls/HudComboBox.h"

namespace mt {

WindowDeviceBox::WindowDeviceBox(HudComboBox& box, QWidget& play, QWidget& stop,
                                 MessageBox showMessage)
    : box_(box), play_(play), stop_(stop), showMessage_(std::move(showMessage)) {}

void WindowDeviceBox::ClearItems() {
    box_.ClearItems();
}

void WindowDeviceBox::ClearDropDown() {
    // The drop-down shows the box's own items, which are gone already; an open list is closed so
    // that it cannot offer a pick from the old list.
    box_.hidePopup();
}

void WindowDeviceBox::AppendItem(const std::string& text) {
    box_.AddItem(QString::fromStdString(text));
}

std::int32_t WindowDeviceBox::SelectedIndex() const {
    return box_.ItemIndex();
}

void WindowDeviceBox::SelectItem(std::int32_t index) {
    box_.SetItemIndex(index);
}

void WindowDeviceBox::ShowPlayButton() {
    play_.show();
}

void WindowDeviceBox::ShowStopButton() {
    stop_.show();
}

void WindowDeviceBox::HidePlayButton() {
    play_.hide();
}

void WindowDeviceBox::HideStopButton() {
    stop_.hide();
}

void WindowDeviceBox::ShowMessage(const std::string& text) {
    showMessage_(text);
}

}  // namespace mt
