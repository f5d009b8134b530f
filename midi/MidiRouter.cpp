#include "midi/MidiRouter.h"

#include <chrono>
#include <exception>
#include <string>
#include <utility>

#include "midi/Midi.h"
#include "midi/MidiPlatform.h"

namespace mt {
namespace {

// The codes by which a platform says that the device or its service is no longer there, as
// opposed to one message being refused.
bool DeviceIsGone(std::uint32_t code) {
    return code == kMidiNoDriver || code == kMidiNoDevice || code == kMidiInvalidHandle ||
           code == kMidiBadDeviceId;
}

}  // namespace

std::string PlaysAgainText(const std::string& deviceName) {
    return "Playing into " + deviceName + " again.";
}

MidiRouter::MidiRouter(MidiPlatform& platform, std::function<std::int64_t()> nowMs)
    : platform_(platform), nowMs_(std::move(nowMs)) {
    if (!nowMs_) {
        nowMs_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

MidiRouter::~MidiRouter() = default;

MidiDeviceId MidiRouter::ChosenDevice() const {
    return midiOut_ ? chosen_ : kNoDevice;
}

std::int32_t MidiRouter::ChosenIndex() const {
    return midiOut_ ? midiOut_->Devices().IndexOf(chosen_) : -1;
}

std::int32_t MidiRouter::DeviceIndex() const {
    const std::int32_t index = ChosenIndex();
    return index < 0 ? 0 : index;
}

void MidiRouter::ChooseFirst() {
    Choose(midiOut_ && midiOut_->Devices().Count() > 0 ? midiOut_->Devices()[0].Id : kNoDevice);
}

void MidiRouter::Choose(MidiDeviceId device) {
    chosen_ = device;
    // Another choice, or the same one made again: the user acted on what was reported.
    told_.clear();
    TellPlatformTheChoice();
}

void MidiRouter::TellPlatformTheChoice() {
    const std::int32_t index = ChosenIndex();
    platform_.OutChosen(index < 0 ? kNoChosenDevice : static_cast<std::uint32_t>(index));
}

void MidiRouter::Send(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                      std::uint8_t data2, DueTime due) {
    SendOnGrid(device, status, data1, data2, due, GridPosition{});
}

void MidiRouter::SendOnGrid(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                            std::uint8_t data2, DueTime due, const GridPosition& at) {
    if (!midiOut_) {
        return;
    }
    const std::int32_t index = midiOut_->Devices().IndexOf(device);
    if (index < 0) {
        return;
    }
    // A note owed to a device the user has left must not stop the one they play now.
    const bool chosen = device == chosen_;
    // Held back only while the device is still closed: one opened meanwhile (a pick in the
    // device box) is used at once.
    if (failing_ && device == failedDevice_ && midiOut_->DeviceHandle(index) == 0 &&
        nowMs_() < retryAtMs_) {
        if (!chosen) {
            return;
        }
        FailedWith(failure_);
        throw Exception(failure_);
    }
    try {
        midiOut_->SendShort(index, status, data1, data2, due, at);
    } catch (const std::exception& error) {
        // A refusal of one message (a full queue, a malformed message) leaves the device as it
        // is: the next message may go through, and a Note Off still owed must be tried.
        if (!DeviceIsGone(midiOut_->LastResult())) {
            throw;
        }
        failing_ = true;
        failedDevice_ = device;
        failure_ = error.what();
        retryAtMs_ = nowMs_() + kReopenIntervalMs;
        if (midiOut_->DeviceHandle(index) != 0) {
            try {
                midiOut_->CloseDevice(index);
            } catch (const std::exception&) {
                // A dead handle may refuse its close as well; the send's failure is what counts.
            }
        }
        if (!chosen) {
            return;
        }
        FailedWith(failure_);
        throw;
    }
    failing_ = false;
    if (chosen) {
        GotThrough(index);
    }
}

void MidiRouter::FailedWith(const std::string& text) {
    if (told_.empty()) {
        told_ = text;  // the caller reports it
        return;
    }
    if (text != told_) {
        const std::string was = std::exchange(told_, text);
        if (correct_) {
            correct_(was, text, false);
        }
    }
}

void MidiRouter::GotThrough(std::int32_t index) {
    if (told_.empty()) {
        return;
    }
    const std::string was = std::move(told_);
    told_.clear();
    if (correct_) {
        correct_(was, PlaysAgainText(midiOut_->Devices()[index].Name), true);
    }
}

void MidiRouter::PlayStarts() {
    // Play is the user's answer to whatever was reported: a failure from now on is news.
    told_.clear();
    if (!midiOut_) {
        return;
    }
    TellPlatformTheChoice();
    // A step before its first note: a new port's connection goes live some cycles after it is
    // made, and a note sent before waits for it and sounds late, off the grid of the rest. A
    // failure is the first send's to report, as it is without this; a device that is gone is not
    // asked again by that send before its time to retry.
    const std::int32_t index = ChosenIndex();
    if (index < 0 || midiOut_->DeviceHandle(index) != 0 || failing_) {
        return;
    }
    try {
        midiOut_->OpenDevice(index);
    } catch (const std::exception& error) {
        if (DeviceIsGone(midiOut_->LastResult())) {
            failing_ = true;
            failedDevice_ = chosen_;
            failure_ = error.what();
            retryAtMs_ = nowMs_() + kReopenIntervalMs;
        }
    }
}

void MidiRouter::CreateMidiOut() {
    midiOut_ = std::make_unique<TMidiOutput>(platform_);
    ChooseFirst();
}

void MidiRouter::FillDeviceList(DeviceBox& box) {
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
    ChooseFirst();
    deviceOpen_ = false;
}

void MidiRouter::Pick(std::int32_t index, DeviceBox& box) {
    if (!midiOut_) {
        return;  // released at shutdown, or never created: there is nothing to open
    }
    const std::int32_t current = ChosenIndex();
    // The device the engine opened by playing stays open when another one is picked; a pick of
    // the chosen entry is how the user gets a fresh connection, so it closes whatever is open.
    const bool repick = current >= 0 && index == current;
    // Not guarded: a refused close leaves the choice as it was and goes to the error report.
    std::exception_ptr notesFailure;
    if ((deviceOpen_ || repick) && current >= 0 && midiOut_->DeviceHandle(current) != 0) {
        // A Note Off after the close would open the old device again, so what sounds there ends
        // now. A device that refuses it must not keep the user from choosing another one.
        if (beforeClose_) {
            try {
                beforeClose_(chosen_);
            } catch (...) {
                notesFailure = std::current_exception();
            }
        }
        // A refused Note Off has closed the device already.
        if (midiOut_->DeviceHandle(current) != 0) {
            midiOut_->CloseDevice(current);
        }
    }
    const TMidiDeviceList& list = midiOut_->Devices();
    Choose(index >= 0 && index < list.Count() ? list[index].Id : kNoDevice);
    try {
        deviceOpen_ = true;
        // An entry outside the list fails here, with the set's own words.
        midiOut_->OpenDevice(index);
    } catch (const Exception& error) {
        box.ShowMessage(std::string(kOpenErrorPrefix) + error.what());
        if (!midiOut_) {
            return;  // the program ended while the message was open: nothing left to list
        }
        FillDeviceList(box);
    }
    if (notesFailure) {
        std::rethrow_exception(notesFailure);
    }
}

void MidiRouter::RefreshDeviceList(DeviceBox& box) {
    if (!midiOut_) {
        return;
    }
    midiOut_->Refresh();
    const TMidiDeviceList& list = midiOut_->Devices();
    if (ChosenIndex() < 0) {
        ChooseFirst();
        deviceOpen_ = false;
    } else {
        // The chosen device may be listed under another number now.
        TellPlatformTheChoice();
    }
    box.ClearItems();
    for (std::int32_t i = 0; i < list.Count(); ++i) {
        box.AppendItem(list[i].Name);
    }
    if (list.Count() > 0) {
        box.ShowPlayButton();
        box.ShowStopButton();
        box.SelectItem(DeviceIndex());
        return;
    }
    // Hidden, Stop could no longer end what plays: playing ends first, and the buttons go even
    // when a note refused to end.
    std::exception_ptr stopFailure;
    if (stopPlaying_) {
        try {
            stopPlaying_();
        } catch (...) {
            stopFailure = std::current_exception();
        }
    }
    box.HidePlayButton();
    box.HideStopButton();
    box.SelectItem(-1);
    if (stopFailure) {
        std::rethrow_exception(stopFailure);
    }
}

bool MidiRouter::ChooseDevice(const std::string& portName, DeviceBox& box) {
    const std::int32_t index = midiOut_ ? midiOut_->Devices().IndexOfPort(portName) : -1;
    if (index < 0) {
        return false;
    }
    Choose(midiOut_->Devices()[index].Id);
    deviceOpen_ = false;
    box.SelectItem(index);
    return true;
}

std::string MidiRouter::ChosenPortName() const {
    const std::int32_t index = ChosenIndex();
    return index < 0 ? std::string() : midiOut_->Devices()[index].PortName;
}

void MidiRouter::CloseChosenDevice() {
    const std::int32_t index = ChosenIndex();
    if (deviceOpen_ && index >= 0 && midiOut_->DeviceHandle(index) != 0) {
        midiOut_->CloseDevice(index);
    }
}

void MidiRouter::ReleaseMidiOut() {
    const bool told = midiOut_ != nullptr;
    midiOut_.reset();
    if (told) {
        platform_.OutChosen(kNoChosenDevice);
    }
}

bool MidiRouter::FrameClockNow(FrameClock& clock) {
    return platform_.OutFrameClock(clock);
}

}  // namespace mt
