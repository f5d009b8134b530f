#pragma once

#include <chrono>
#include <cstdint>

namespace mt {

// A device by identity: it keeps naming the same device when the device list is listed anew and
// indices shift. kNoDevice names none.
using MidiDeviceId = std::uint64_t;
inline constexpr MidiDeviceId kNoDevice = 0;

// When a message is due: a time on the monotonic clock of the system's periodic wake-up
// (system/PeriodicWakeup, CLOCK_MONOTONIC on Linux), since that clock's start. A tick wakes a
// little late; what it sends was due at its deadline, and a back end that places messages by time
// puts them there, so the wake-up's lateness does not reach the listener. kDueNow: at once.
using DueTime = std::chrono::nanoseconds;
inline constexpr DueTime kDueNow{0};

// Where the engine's messages go. Failures are exceptions carrying the message text. A header of
// its own, so that the MIDI layer implements it without depending on the engine.
class MidiSender {
  public:
    virtual ~MidiSender() = default;
    // The device that new notes go to now; kNoDevice when there is none. Never throws.
    virtual MidiDeviceId ChosenDevice() const = 0;
    // Sends status, data1, data2 to the device with this identity, due at `due`. A device that is
    // not listed any more (and kNoDevice) cannot be reached: nothing is sent and nothing is
    // raised.
    virtual void Send(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                      std::uint8_t data2, DueTime due) = 0;
    // Playing starts: the chosen device will be sent to within a step, so one that is slow to
    // get ready and has gone idle (the built-in synthesizer's audio stream) starts getting ready
    // now. A hint: nothing is opened and nothing is sent. Never throws; default: nothing.
    virtual void PlayStarts() {}
};

}  // namespace mt
