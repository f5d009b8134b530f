#include "midi/DeviceSelection.h"

#include <exception>
#include <string>

#include "midi/Midi.h"
#include "midi/MidiOutSender.h"

namespace mt {

DeviceSelection::DeviceSelection(MidiPlatform& platform, MidiOutSender& sender)
    : platform_(platform), sender_(sender) {}

DeviceSelection::~DeviceSelection() {
    // The sender may outlive this; it must not keep a set that is gone.
    if (sender_.Output() == midiOut_.get()) {
        sender_.SetOutput(nullptr);
    }
}

void DeviceSelection::CreateMidiOut() {
    midiOut_ = std::make_unique<TMidiOutput>(platform_);
    sender_.SetOutput(midiOut_.get());
}

void DeviceSelection::FillDeviceList(DeviceBox& box) {
    box.ClearItems();
    box.ClearDropDown();
    const std::int32_t count = midiOut_ ? midiOut_->Devices().Count() : 0;
    for (std::int32_t i = 0; i < count; ++i) {
        box.AppendItem(midiOut_->Devices()[i].Name);
    }
    if (count == 0) {
        // Without a device nothing could be played, so playing is not offered at all.
        box.HidePlayButton();
        box.HideStopButton();
        box.ShowMessage(kNoDevicesMessage);
    }
    DeviceIndex = 0;
    DeviceOpen = false;
}

void DeviceSelection::MidiDeviceComboBoxChange(DeviceBox& box) {
    if (!midiOut_) {
        return;  // released at shutdown, or never created: there is nothing to open
    }
    // Not guarded: a refused close leaves the choice as it was and goes to the error report.
    std::exception_ptr notesFailure;
    if (DeviceOpen) {
        // A Note Off after the close would open the old device again, so what sounds there ends
        // now. A device that refuses it must not keep the user from choosing another one.
        if (beforeClose_) {
            try {
                beforeClose_(midiOut_->Devices()[DeviceIndex].Id);
            } catch (...) {
                notesFailure = std::current_exception();
            }
        }
        midiOut_->CloseDevice(DeviceIndex);
    }
    DeviceIndex = box.SelectedIndex();
    try {
        DeviceOpen = true;
        midiOut_->OpenDevice(DeviceIndex);
    } catch (const Exception& error) {
        box.ShowMessage(std::string(kOpenErrorPrefix) + error.what());
        if (!midiOut_) {
            return;  // the program ended while the message was open: nothing left to list
        }
        FillDeviceList(box);
        DeviceOpen = false;
    }
    if (notesFailure) {
        std::rethrow_exception(notesFailure);
    }
}

void DeviceSelection::CloseChosenDevice() {
    if (DeviceOpen && midiOut_) {
        midiOut_->CloseDevice(DeviceIndex);
    }
}

void DeviceSelection::ReleaseMidiOut() {
    if (sender_.Output() == midiOut_.get()) {
        sender_.SetOutput(nullptr);
    }
    midiOut_.reset();
}

}  // namespace mt
