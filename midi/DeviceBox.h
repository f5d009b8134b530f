#pragma once

#include <cstdint>
#include <string>

namespace mt {

// What the device choice needs of the window: the device box with its items, its drop-down list
// and its selection, the Play and Stop buttons, and the plain message box. The window implements
// it on its controls; tests implement it on plain storage.
class DeviceBox {
  public:
    virtual ~DeviceBox() = default;

    // Empties the box's list of item texts. Changing the items from the program never raises the
    // box's change event; the selection stays while it is below the number of items, otherwise
    // it moves to the last item (-1 when the list is empty).
    virtual void ClearItems() = 0;
    // Empties the drop-down list's entries.
    virtual void ClearDropDown() = 0;
    virtual void AppendItem(const std::string& text) = 0;
    // The selected entry, -1 for none.
    virtual std::int32_t SelectedIndex() const = 0;
    // Selects an entry from the program: raises no change event.
    virtual void SelectItem(std::int32_t index) = 0;
    virtual void HidePlayButton() = 0;
    virtual void HideStopButton() = 0;
    virtual void ShowPlayButton() = 0;
    virtual void ShowStopButton() = 0;
    // The plain message box: the text and an OK button, modal; returns once it is dismissed.
    virtual void ShowMessage(const std::string& text) = 0;
};

}  // namespace mt
