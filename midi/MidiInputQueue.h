#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/SpscQueue.h"
#include "base/Waker.h"
#include "sequencer/MidiInputMessage.h"

namespace mt {

// Told by the receiving thread that a message has been queued, so that the consuming thread's
// event loop wakes (a readable handle it watches, system/Doorbell).
using MidiInputWaker = Waker;

// Where an open MIDI input hands its messages over: the receiving thread of the back end (JACK's
// process callback, RtMidi's input thread) is the one producer, the GUI thread the one consumer.
// Each message is stamped by the producer where it arrives; nothing on the way allocates or
// locks. A full queue drops the newest messages and counts them. One open input per queue.
class MidiInputQueue {
  public:
    // Enough for more than a second of a dense clock and a controller's knob turned fast.
    static constexpr std::size_t kCapacity = 1024;

    // Consumer, before the input is opened: whom the producer tells of a new message (null:
    // nobody; the consumer then looks by itself). The waker outlives the open input.
    void SetWaker(MidiInputWaker* waker) { waker_.store(waker, std::memory_order_release); }

    // Producer: queues the bytes of one incoming message when they are a complete short message
    // (1 to 3 bytes: channel messages, system common up to two data bytes, system real-time);
    // system exclusive and anything else is ignored. False when ignored or dropped.
    bool Deliver(const std::uint8_t* bytes, std::size_t size, DueTime arrival,
                 bool hasFrame = false, std::uint32_t frame = 0) noexcept {
        MidiInputMessage message;
        if (!Parse(bytes, size, message)) {
            return false;
        }
        message.Arrival = arrival;
        message.HasFrame = hasFrame;
        message.Frame = frame;
        const bool queued = queue_.Push(message);
        if (MidiInputWaker* waker = waker_.load(std::memory_order_acquire)) {
            waker->Wake();
        }
        return queued;
    }

    // Consumer: the oldest message, false when none is queued.
    bool Pop(MidiInputMessage& message) { return queue_.Pop(message); }
    // Messages dropped because the consumer fell behind. Any thread.
    std::uint64_t Dropped() const { return queue_.Dropped(); }

    // The message the bytes make, or false: a status byte first, exactly as many data bytes as
    // the status asks for (each below 0x80), and no system exclusive.
    static bool Parse(const std::uint8_t* bytes, std::size_t size, MidiInputMessage& message) {
        if (size == 0 || bytes[0] < 0x80) {
            return false;
        }
        const std::uint8_t status = bytes[0];
        std::size_t length = 0;
        if (status < 0xF0) {
            length = (status & 0xE0) == 0xC0 ? 2 : 3;
        } else if (status == 0xF1 || status == 0xF3) {
            length = 2;
        } else if (status == 0xF2) {
            length = 3;
        } else if (status == 0xF6 || status >= 0xF8) {
            length = 1;
        } else {
            return false;  // system exclusive and the undefined system common messages
        }
        if (size != length) {
            return false;
        }
        for (std::size_t i = 1; i < length; ++i) {
            if (bytes[i] > 0x7F) {
                return false;
            }
        }
        message.Status = status;
        message.Data1 = length > 1 ? bytes[1] : 0;
        message.Data2 = length > 2 ? bytes[2] : 0;
        return true;
    }

  private:
    SpscQueue<MidiInputMessage> queue_{kCapacity};
    std::atomic<MidiInputWaker*> waker_{nullptr};
};

}  // namespace mt
