#pragma once

#include <functional>
#include <string>

#include "midi/DeviceBox.h"

class QWidget;

namespace mt {

class HudComboBox;

// The device choice's view of the main window: MidiDeviceComboBox, ButtonPlay, ButtonStop and
// the window's plain message box. Holds references only; the window owns the controls.
class WindowDeviceBox : public DeviceBox {
  public:
    using MessageBox = std::function<void(const std::string& text)>;

    WindowDeviceBox(HudComboBox& box, QWidget& play, QWidget& stop, MessageBox showMessage);

    void ClearItems() override;
    void ClearDropDown() override;
    void AppendItem(const std::string& text) override;
    std::int32_t SelectedIndex() const override;
    void SelectItem(std::int32_t index) override;
    void HidePlayButton() override;
    void HideStopButton() override;
    void ShowPlayButton() override;
    void ShowStopButton() override;
    void ShowMessage(const std::string& text) override;

  private:
    HudComboBox& box_;
    QWidget& play_;
    QWidget& stop_;
    MessageBox showMessage_;
};

}  // namespace mt
