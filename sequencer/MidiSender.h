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
    // How many sends have succeeded so far; a change tells the window that the device works
    // (again). A sender that does not count stays at 0.
    virtual std::uint64_t Delivered() const { return 0; }
};

}  // namespace mt
