/*
 * Passes a tempo straight on to the spin box.
 */
#include "ui/WindowBpmBox.h"

#include "ui/controls/HudSpinBox.h"

namespace mt {

void WindowBpmBox::SetValue(float bpm) {
    box_.SetValue(bpm);
}

}  // namespace mt
