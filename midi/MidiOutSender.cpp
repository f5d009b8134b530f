#include "midi/MidiOutSender.h"

#include "midi/Midi.h"

namespace mt {

void MidiOutSender::SendShort(std::int32_t deviceIndex, std::uint8_t status, std::uint8_t data1,
                              std::uint8_t data2) {
    if (output_ == nullptr) {
        return;
    }
    output_->SendShort(deviceIndex, status, data1, data2);
}

}  // namespace mt
