#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mt {

// A fixed-size queue for one producing thread and one consuming thread: no lock and no
// allocation on either side, so a real-time callback may push. A push into a full queue drops the
// value and counts it (the newest is lost, what is queued keeps its order). Capacity must be a
// power of two; the queue holds Capacity - 1 values at most.
template <typename T, std::size_t Capacity>
class SpscQueue {
    static_assert(Capacity >= 2 && (Capacity & (Capacity - 1)) == 0,
                  "capacity must be a power of two");

  public:
    // Producer: false (and one more dropped) when the queue is full.
    bool Push(const T& value) {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t next = (tail + 1) & (Capacity - 1);
        if (next == head_.load(std::memory_order_acquire)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[tail] = value;
        tail_.store(next, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest value, false when there is none.
    bool Pop(T& value) {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire)) {
            return false;
        }
        value = slots_[head];
        head_.store((head + 1) & (Capacity - 1), std::memory_order_release);
        return true;
    }

    // Consumer: true when nothing is queued (a push may come at any moment).
    bool Empty() const {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

    // Values dropped because the queue was full, since it was made. Any thread.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

    static constexpr std::size_t MaxSize() { return Capacity - 1; }

  private:
    std::array<T, Capacity> slots_{};
    // Apart, so that the two threads do not share a cache line for them.
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
    alignas(64) std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace mt
