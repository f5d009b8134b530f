#pragma once

#include <cstdint>

namespace mt {

// Where the engine's messages go: the device set's SendShort to the device index current at the
// moment of sending. Failures are exceptions carrying the message text. A header of its own, so
// that the MIDI layer implements it without depending on the engine.
class MidiSender {
  public:
    virtual ~MidiSender() = default;
    virtual void SendShort(std::int32_t deviceIndex, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2) = 0;
};

}  // namespace mt
