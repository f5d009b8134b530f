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

    // TMidiOutput::SendShort, errors included; nothing at all while detached.
    void SendShort(std::int32_t deviceIndex, std::uint8_t status, std::uint8_t data1,
                   std::uint8_t data2) override;

  private:
    TMidiOutput* output_;
};

}  // namespace mt
