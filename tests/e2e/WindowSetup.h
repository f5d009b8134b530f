#pragma once

// What the whole-program tests and benchmarks do with the window before playing.

#include <QString>
#include <map>
#include <string>

#include "ui/ControlRec.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"

namespace mt::test {

// Picks the device of that port name in the device box, as the user would; false when the box
// does not list it.
inline bool PickDevice(TMidiTronkel& window, const std::string& portName) {
    const int index = window.MidiDeviceComboBox->findText(QString::fromStdString(portName));
    if (index < 0) {
        return false;
    }
    window.MidiDeviceComboBox->setCurrentIndex(index);
    return true;
}

// Ticks the first `steps` steps, each with a note of its own (so that a note names its step) and
// the duration of that index in the duration list; gives each step by its note number.
inline std::map<int, int> GiveEveryStepANoteOfItsOwn(TMidiTronkel& window, int steps,
                                                     int durationIndex) {
    ControlRec& controls = window.Controls();
    std::map<int, int> stepOfNote;
    for (int step = 0; step < steps; ++step) {
        controls.StepCheckBoxes[step]->setChecked(true);
        controls.LetterBoxes[step]->SetItemIndex(step % 7);
        controls.OctaveBoxes[step]->SetItemIndex(2 + step / 7);
        controls.DurationBoxes[step]->SetItemIndex(durationIndex);
        stepOfNote[window.Grid().NoteNumber(step)] = step;
    }
    return stepOfNote;
}

}  // namespace mt::test
