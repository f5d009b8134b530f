// The main window's part in a session manager's session (app/NsmSession): letting go of the
// devices before another session takes over, and taking the session's choices from the settings
// store and giving them back.
#include <QTimer>

#include "midi/Midi.h"
#include "midi/MidiListener.h"
#include "midi/MidiRouter.h"
#include "ui/MidiTronkel.h"

namespace mt {

void TMidiTronkel::LeaveDevices() {
    // Playing stops and every sounding note ends where it sounds; then every device is closed,
    // whoever opened it, so that nothing holds the MIDI system's client any longer.
    conductor_.LeaveDevices();
    // The input holds the MIDI system's client as well: closed, and opened again by the next
    // session's choice.
    if (services_.Input != nullptr) {
        services_.Input->Choose(std::string());
        InputTimer->stop();
    }
    if (services_.Devices == nullptr) {
        return;
    }
    if (TMidiOutput* midiOut = services_.Devices->MidiOut()) {
        for (std::int32_t index = 0; index < midiOut->Devices().Count(); ++index) {
            if (midiOut->DeviceHandle(index) != 0) {
                midiOut->CloseDevice(index);
            }
        }
    }
    services_.Devices->ReleaseMidiOut();
}

void TMidiTronkel::RestoreChoices() {
    RestoreWindowPosition();
    if (services_.Devices != nullptr && services_.Devices->MidiOut() == nullptr) {
        CreateMidiOut();
        FillDeviceList();
    }
    ChooseStoredDevice();
    RestoreInputChoices();
    conductor_.RestoreChannel();
    conductor_.RestoreTransposeFromInput();
}

void TMidiTronkel::KeepChoices() {
    shutdown_.WriteSettings(QPoint(x(), y()));
}

}  // namespace mt
