#pragma once

// What the whole-program tests on a JACK server of their own do with the window before playing.

#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>

#include "ui/ControlRec.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"

namespace mt::test {

// Picks the device of that port name in the device box, as the user would. Fails the test when
// the box does not list it (check with ASSERT_NO_FATAL_FAILURE).
inline void PickDevice(TMidiTronkel& window, const std::string& portName) {
    const int index = window.MidiDeviceComboBox->findText(QString::fromStdString(portName));
    ASSERT_GE(index, 0) << portName << " is not in the device box";
    window.MidiDeviceComboBox->setCurrentIndex(index);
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
