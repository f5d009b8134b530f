#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi/DeviceBox.h"

namespace mt::test {

// A device box that only records what is done to it, in order.
class RecordingDeviceBox : public DeviceBox {
  public:
    std::vector<std::string> ops;
    std::int32_t selected = 0;

    void ClearItems() override { ops.push_back("clear items"); }
    void ClearDropDown() override { ops.push_back("clear drop-down"); }
    void AppendItem(const std::string& text) override { ops.push_back("append " + text); }
    std::int32_t SelectedIndex() const override { return selected; }
    void SelectItem(std::int32_t index) override {
        selected = index;
        ops.push_back("select " + std::to_string(index));
    }
    void HidePlayButton() override { ops.push_back("hide Play"); }
    void HideStopButton() override { ops.push_back("hide Stop"); }
    void ShowPlayButton() override { ops.push_back("show Play"); }
    void ShowStopButton() override { ops.push_back("show Stop"); }
    void ShowMessage(const std::string& text) override { ops.push_back("message " + text); }
};

}  // namespace mt::test
