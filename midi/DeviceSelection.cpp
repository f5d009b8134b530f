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
    const std::int32_t picked = box.SelectedIndex();
    // The device the engine opened by playing stays open when another one is picked; a pick of
    // the chosen entry is how the user gets a fresh connection, so it closes whatever is open.
    const bool repick = picked == DeviceIndex;
    // Not guarded: a refused close leaves the choice as it was and goes to the error report.
    std::exception_ptr notesFailure;
    if ((DeviceOpen || repick) && midiOut_->DeviceHandle(DeviceIndex) != 0) {
        // A Note Off after the close would open the old device again, so what sounds there ends
        // now. A device that refuses it must not keep the user from choosing another one.
        if (beforeClose_) {
            try {
                beforeClose_(midiOut_->Devices()[DeviceIndex].Id);
            } catch (...) {
                notesFailure = std::current_exception();
            }
        }
        // A refused Note Off has the sender close the device already.
        if (midiOut_->DeviceHandle(DeviceIndex) != 0) {
            midiOut_->CloseDevice(DeviceIndex);
        }
    }
    DeviceIndex = picked;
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

void DeviceSelection::RefreshDeviceList(DeviceBox& box) {
    if (!midiOut_) {
        return;
    }
    const TMidiDeviceList& list = midiOut_->Devices();
    const MidiDeviceId chosen =
        DeviceIndex >= 0 && DeviceIndex < list.Count() ? list[DeviceIndex].Id : kNoDevice;
    midiOut_->Refresh();
    const std::int32_t index = list.IndexOf(chosen);
    if (index >= 0) {
        DeviceIndex = index;
    } else {
        DeviceIndex = 0;
        DeviceOpen = false;
    }
    box.ClearItems();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        box.AppendItem(list[i].Name);
    }
    if (list.Count() == 0) {
        box.HidePlayButton();
        box.HideStopButton();
        box.SelectItem(-1);
    } else {
        box.ShowPlayButton();
        box.ShowStopButton();
        box.SelectItem(DeviceIndex);
    }
}

bool DeviceSelection::ChooseDevice(const std::string& portName, DeviceBox& box) {
    const std::int32_t index = midiOut_ ? midiOut_->Devices().IndexOfPort(portName) : -1;
    if (index < 0) {
        return false;
    }
    DeviceIndex = index;
    DeviceOpen = false;
    box.SelectItem(index);
    return true;
}

std::string DeviceSelection::ChosenPortName() const {
    if (!midiOut_ || DeviceIndex < 0 || DeviceIndex >= midiOut_->Devices().Count()) {
        return {};
    }
    return midiOut_->Devices()[DeviceIndex].PortName;
}

void DeviceSelection::CloseChosenDevice() {
    if (DeviceOpen && midiOut_ && DeviceIndex >= 0 && DeviceIndex < midiOut_->Devices().Count() &&
        midiOut_->DeviceHandle(DeviceIndex) != 0) {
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
