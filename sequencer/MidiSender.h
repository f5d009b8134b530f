#pragma once

#include <chrono>
#include <cstdint>

namespace mt {

// A device by identity: it keeps naming the same device when the device list is listed anew and
// indices shift. kNoDevice names none.
using MidiDeviceId = std::uint64_t;
inline constexpr MidiDeviceId kNoDevice = 0;

// When a message is due, on the monotonic clock of the periodic wake-up (CLOCK_MONOTONIC), since
// that clock's start; kDueNow: now.
using DueTime = std::chrono::nanoseconds;
inline constexpr DueTime kDueNow{0};

// Where the engine's messages go: the device set's SendShort. Failures are exceptions carrying
// the message text. A header of its own, so that the MIDI layer implements it without depending
// on the engine.
class MidiSender {
  public:
    virtual ~MidiSender() = default;
    // The identity of the device at deviceIndex in the list as it is now; kNoDevice when the
    // list has no such entry. Never throws.
    virtual MidiDeviceId DeviceAt(std::int32_t deviceIndex) const = 0;
    // Sends to the device at deviceIndex, the index current at the moment of sending.
    virtual void SendShort(std::int32_t deviceIndex, std::uint8_t status, std::uint8_t data1,
                           std::uint8_t data2) = 0;
    // Sends to the device with this identity, wherever the list has it now. A device the list
    // no longer has (and kNoDevice) cannot be reached: nothing is sent and nothing is raised.
    virtual void SendShortTo(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                             std::uint8_t data2) = 0;
    // How many sends have succeeded so far; a change tells the window that the device works
    // (again). A sender that does not count stays at 0.
    virtual std::uint64_t Delivered() const { return 0; }
};

}  // namespace mt
