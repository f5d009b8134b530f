#pragma once

#include <cstddef>
#include <cstdint>

#include "base/SpscQueue.h"
#include "midi/platform/jack/JackCycle.h"

namespace mt {

// One short message with the time it is due, on the JACK server's clock (microseconds), or the
// frame it is due at (byFrame: the messages of a played sequence).
struct StampedMessage {
    std::uint64_t dueUsecs = 0;
    bool byFrame = false;
    std::uint32_t frame = 0;
    // Due at this time of the monotonic clock (ns), mapped to its frame in the cycle that writes
    // it (a message on a clock other programs share); 0: by dueUsecs or frame.
    std::int64_t hostDueNs = 0;
    std::uint8_t size = 0;
    std::uint8_t bytes[3] = {};
};

// The hand-over from the thread that sends to the thread that writes the port. The consumer
// looks at the oldest message before it takes it, so a message not yet due stays queued.
using MessageRing = SpscQueue<StampedMessage>;

// Where the placed messages go: the port's buffer for this cycle. Write returns false when the
// buffer has no room left (the message is then kept for the next cycle).
class CycleWriter {
  public:
    virtual ~CycleWriter() = default;
    virtual bool Write(std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) = 0;
};

// Writes every queued message due before the cycle ends, at the frame of its due time (a message
// by frame: at its frame; one by host time: at the frame the cycle's host time line gives it, or by
// its due time while the line is not known), oldest first; a message due in a later cycle stays
// queued, and so does everything behind it. A message already past goes at the cycle's first frame,
// and frames never go backwards: a message due earlier than the one written before it goes at that
// one's frame. Returns how many were written. Safe on a real-time thread: no lock, no allocation,
// no system call.
std::size_t PlaceDueMessages(MessageRing& ring, const CycleTimes& cycle, CycleWriter& writer);

// The time on the server's clock to stamp a message with (it is then due that time plus the
// latency): the time it was due, when the sender knows it (dueUsecs, on the monotonic clock;
// 0: not known) and it lies no further back than the latency, so that a tick that woke a little
// late still places its notes on the grid; otherwise the time of the send. Never earlier than
// previousUsecs, the stamp of the message sent before (to any device): a Note Off sent by a
// click just before a late tick's Note On of the same pitch on another port must not arrive
// after it where both ports meet. The clocks are read together at the send: serverNowUsecs on
// the server's clock, monotonicNowUsecs on the monotonic one.
std::uint64_t StampTime(std::uint64_t serverNowUsecs, std::int64_t monotonicNowUsecs,
                        std::int64_t dueUsecs, std::uint64_t latencyUsecs,
                        std::uint64_t previousUsecs);

// The earliest stamp the next message may get, given the stamp of the message sent before it
// (0: none yet). To the same port, that stamp: the port keeps their order. To another port, two
// frames later: where two ports meet (a device picked again while its old port still sends its
// last Note Offs), messages of one frame are merged in no promised order, so a Note Off and the
// next Note On of its pitch must not share a frame.
std::uint64_t NextStampFloor(std::uint64_t previousUsecs, bool samePort, std::uint64_t frameUsecs);

// The queue of one output device: each message is stamped when it is sent with the clock's time
// plus a fixed latency, and placed at the frame of that time. Send is for the sending thread,
// Place for the thread that writes the port.
class TimedQueue {
  public:
    TimedQueue(std::size_t capacity, std::uint64_t latencyUsecs)
        : ring_(capacity), latencyUsecs_(latencyUsecs) {}

    // Queues the bytes (at most three) due at nowUsecs + the latency. False, at once and with
    // nothing queued, when the queue is full: the sender never waits for the other thread.
    bool Send(const std::uint8_t* bytes, std::size_t size, std::uint64_t nowUsecs);
    // Queues the bytes to go out at this frame of the server (modulo 2^32), which falls at
    // dueUsecs on its clock. False, at once and with nothing queued, when the queue is full.
    bool SendAtFrame(const std::uint8_t* bytes, std::size_t size, std::uint32_t frame,
                     std::uint64_t dueUsecs);
    // Queues the bytes to go out at the frame of hostDueNs on the monotonic clock, mapped as the
    // cycle that writes them runs; dueUsecs is the same time on the server's clock, as the send
    // saw the two clocks. False, at once and with nothing queued, when the queue is full.
    bool SendAtHostTime(const std::uint8_t* bytes, std::size_t size, std::int64_t hostDueNs,
                        std::uint64_t dueUsecs);
    // PlaceDueMessages on this queue.
    std::size_t Place(const CycleTimes& cycle, CycleWriter& writer) {
        return PlaceDueMessages(ring_, cycle, writer);
    }
    bool Empty() const { return ring_.Empty(); }
    std::uint64_t LatencyUsecs() const { return latencyUsecs_; }
    // When the latest message sent is due; 0 before the first. Sending thread only.
    std::uint64_t LastDueUsecs() const { return lastDueUsecs_; }

  private:
    // Queues the message with these bytes (at most three) and keeps its due time.
    bool Queue(StampedMessage message, const std::uint8_t* bytes, std::size_t size);

    MessageRing ring_;
    std::uint64_t latencyUsecs_;
    std::uint64_t lastDueUsecs_ = 0;
};

}  // namespace mt
