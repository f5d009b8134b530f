#include "midi/MidiOutSender.h"

#include <chrono>
#include <exception>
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

MidiOutSender::MidiOutSender(TMidiOutput* output, std::function<std::int64_t()> nowMs)
    : output_(output), nowMs_(std::move(nowMs)) {
    if (!nowMs_) {
        nowMs_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
}

MidiDeviceId MidiOutSender::DeviceAt(std::int32_t deviceIndex) const {
    if (output_ == nullptr || deviceIndex < 0 || deviceIndex >= output_->Devices().Count()) {
        return kNoDevice;
    }
    return output_->Devices()[deviceIndex].Id;
}

void MidiOutSender::SendShort(std::int32_t deviceIndex, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2) {
    if (output_ == nullptr) {
        return;
    }
    // An index outside the list has no device to open or close; the set words that failure.
    const bool listed = deviceIndex >= 0 && deviceIndex < output_->Devices().Count();
    // Held back only while the device is still closed: one opened meanwhile (a pick in the
    // device box) is used at once.
    // By identity: the device may be listed elsewhere since it failed.
    if (listed && failing_ && output_->Devices()[deviceIndex].Id == failedDevice_ &&
        output_->DeviceHandle(deviceIndex) == 0 && nowMs_() < retryAtMs_) {
        throw Exception(failure_);
    }
    try {
        output_->SendShort(deviceIndex, status, data1, data2);
    } catch (const std::exception& error) {
        // A refusal of one message (a full queue, a malformed message) leaves the device as it
        // is: the next message may go through, and a Note Off still owed must be tried.
        if (!DeviceIsGone(output_->LastResult())) {
            throw;
        }
        failing_ = true;
        failedDevice_ = listed ? output_->Devices()[deviceIndex].Id : kNoDevice;
        failure_ = error.what();
        retryAtMs_ = nowMs_() + kReopenIntervalMs;
        if (listed && output_->DeviceHandle(deviceIndex) != 0) {
            try {
                output_->CloseDevice(deviceIndex);
            } catch (const std::exception&) {
                // A dead handle may refuse its close as well; the send's failure is what counts.
            }
        }
        throw;
    }
    failing_ = false;
    ++delivered_;
}

void MidiOutSender::SendShortTo(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                                std::uint8_t data2) {
    if (output_ == nullptr) {
        return;
    }
    const std::int32_t index = output_->Devices().IndexOf(device);
    if (index < 0) {
        return;
    }
    // The same way as by index, so that a failing device is held back and reopened alike.
    SendShort(index, status, data1, data2);
}

}  // namespace mt
