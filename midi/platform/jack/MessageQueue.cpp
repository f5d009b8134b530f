#include "midi/platform/jack/MessageQueue.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace mt {

std::size_t PlaceDueMessages(MessageRing& ring, const CycleTimes& cycle, CycleWriter& writer) {
    if (cycle.frames == 0 || cycle.nextUsecs <= cycle.startUsecs) {
        return 0;
    }
    const std::uint64_t length = cycle.nextUsecs - cycle.startUsecs;
    std::uint32_t lastFrame = 0;
    std::size_t written = 0;
    while (const StampedMessage* message = ring.Peek()) {
        std::uint32_t frame = 0;
        if (message->hostDueNs != 0 && cycle.hostStartNs != 0 && cycle.hostNsPerFrame > 0) {
            const double into =
                static_cast<double>(message->hostDueNs - cycle.hostStartNs) / cycle.hostNsPerFrame;
            if (into >= static_cast<double>(cycle.frames) - 0.5) {
                break;  // due in a later cycle
            }
            frame = into > 0 ? static_cast<std::uint32_t>(std::lround(into)) : 0;
        } else if (message->byFrame) {
            // Counted modulo 2^32: a difference, read as signed, is right across the wrap.
            const auto into = static_cast<std::int32_t>(message->frame - cycle.startFrame);
            if (into >= static_cast<std::int64_t>(cycle.frames)) {
                break;  // due in a later cycle
            }
            frame = into > 0 ? static_cast<std::uint32_t>(into) : 0;
        } else if (message->dueUsecs > cycle.startUsecs) {
            const std::uint64_t into = message->dueUsecs - cycle.startUsecs;
            if (into >= length) {
                break;  // due in a later cycle
            }
            frame = static_cast<std::uint32_t>(into * cycle.frames / length);
        }
        frame = std::max(frame, lastFrame);
        if (!writer.Write(frame, message->bytes, message->size)) {
            break;  // the buffer is full: the rest goes in the next cycle
        }
        lastFrame = frame;
        ring.Pop();
        ++written;
    }
    return written;
}

bool TimedQueue::Queue(StampedMessage message, const std::uint8_t* bytes, std::size_t size) {
    message.size = static_cast<std::uint8_t>(std::min<std::size_t>(size, std::size(message.bytes)));
    std::copy_n(bytes, message.size, message.bytes);
    if (!ring_.Push(message)) {
        return false;
    }
    lastDueUsecs_ = std::max(lastDueUsecs_, message.dueUsecs);
    return true;
}

bool TimedQueue::Send(const std::uint8_t* bytes, std::size_t size, std::uint64_t nowUsecs) {
    StampedMessage message;
    message.dueUsecs = nowUsecs + latencyUsecs_;
    return Queue(message, bytes, size);
}

bool TimedQueue::SendAtFrame(const std::uint8_t* bytes, std::size_t size, std::uint32_t frame,
                             std::uint64_t dueUsecs) {
    StampedMessage message;
    message.dueUsecs = dueUsecs;
    message.byFrame = true;
    message.frame = frame;
    return Queue(message, bytes, size);
}

bool TimedQueue::SendAtHostTime(const std::uint8_t* bytes, std::size_t size, std::int64_t hostDueNs,
                                std::uint64_t dueUsecs) {
    StampedMessage message;
    message.dueUsecs = dueUsecs;
    message.hostDueNs = hostDueNs;
    return Queue(message, bytes, size);
}

std::uint64_t StampTime(std::uint64_t serverNowUsecs, std::int64_t monotonicNowUsecs,
                        std::int64_t dueUsecs, std::uint64_t latencyUsecs,
                        std::uint64_t previousUsecs) {
    std::uint64_t stamp = serverNowUsecs;
    if (dueUsecs > 0 && dueUsecs <= monotonicNowUsecs) {
        const auto behind = static_cast<std::uint64_t>(monotonicNowUsecs - dueUsecs);
        if (behind <= latencyUsecs && behind <= serverNowUsecs) {
            stamp = serverNowUsecs - behind;
        }
    }
    return std::max(stamp, previousUsecs);
}

std::uint64_t NextStampFloor(std::uint64_t previousUsecs, bool samePort, std::uint64_t frameUsecs) {
    if (previousUsecs == 0 || samePort) {
        return previousUsecs;
    }
    return previousUsecs + 2 * frameUsecs;
}

}  // namespace mt
