#include "midi/MidiOutSender.h"

#include "midi/Midi.h"

namespace mt {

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
    output_->SendShort(deviceIndex, status, data1, data2);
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
    output_->SendShort(index, status, data1, data2);
}

}  // namespace mt
