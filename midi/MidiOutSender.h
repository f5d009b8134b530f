#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sequencer/MidiSender.h"

namespace mt {

class TMidiOutput;

// Lets the playback engine send through the device set. The owner detaches the set (nullptr)
// before it frees it; from then on every send is dropped without a word, because the timer may
// still tick between the set's release and the end of the message loop.
//
// A device whose server or port went away fails every send on its old handle, even once the
// service is back. So a send failing because the device or its service is gone closes the device
// (whatever that close says), and a later send opens it again: playing goes on by itself when the
// device returns. Opening a missing device is not free, so after a failure sends to that device
// fail at once with the same message for a second, and only then is the open tried again (at once,
// when something else opened the device meanwhile).
class MidiOutSender : public MidiSender {
  public:
    static constexpr std::int64_t kReopenIntervalMs = 1000;

    // nowMs: a monotonic clock in milliseconds; empty means std::chrono::steady_clock.
    explicit MidiOutSender(TMidiOutput* output = nullptr, std::function<std::int64_t()> nowMs = {});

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
    std::uint64_t Delivered() const override { return delivered_; }

  private:
    TMidiOutput* output_;
    std::function<std::int64_t()> nowMs_;
    std::uint64_t delivered_ = 0;
    // The last failure: its device, its message and when the device may be opened again.
    bool failing_ = false;
    MidiDeviceId failedDevice_ = kNoDevice;
    std::string failure_;
    std::int64_t retryAtMs_ = 0;
};

}  // namespace mt
