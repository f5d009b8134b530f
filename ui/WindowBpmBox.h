#pragma once

#include "sequencer/Tempo.h"

namespace mt {

class HudSpinBox;

// The tempo logic's view of the main window's SpinBox1. Holds a reference only; the window owns
// the control.
class WindowBpmBox : public BpmBox {
  public:
    explicit WindowBpmBox(HudSpinBox& box) : box_(box) {}

    void SetValue(float bpm) override;

  private:
    HudSpinBox& box_;
};

}  // namespace mt
