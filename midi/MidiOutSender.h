#pragma once

#include <cstdint>

#include "sequencer/MidiSender.h"

namespace mt {

class TMidiOutput;

// Lets the playback engine send through the device set. The owner detaches the set (nullptr)
// before it frees it; from then on every send is dropped without a word, because the timer may
// still tick between the set's release and the end of the message loop.
class MidiOutSender : public MidiSender {
  public:
    explicit MidiOutSender(TMidiOutput* output = nullptr) : output_(output) {}

    void SetOutput(TMidiOutput* output) { output_ = output; }
    TMidiOutput* Output() const { return output_; }

    // The identity of the set's entry at deviceIndex; kNoDevice while detached.
    MidiDeviceId DeviceAt(std::int32_t deviceIndex) const override;
    // TMidiOutput::SendShort, errors included; nothing at all while detached.
    void SendShort(std::int32_t deviceIndex, std::uint8_t status, std::uint8_t data1,
                   std::uint8_t data2) override;
    // TMidiOutput::SendShort to wherever the set lists the device now, errors included; nothing
    // while detached or when the set does not list it.
    void SendShortTo(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                     std::uint8_t data2) override;

  private:
    TMidiOutput* output_;
};

}  // namespace mt
