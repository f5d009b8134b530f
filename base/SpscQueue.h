#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mt {

// A fixed-size queue for one producing thread and one consuming thread: no lock, and no
// allocation after construction on either side, so a real-time callback may push or take. A push
// into a full queue is refused and counted (the newest is lost, what is queued keeps its order).
// The consumer may look at the oldest value before it takes it (Peek), so a value not yet due
// stays queued.
template <typename T>
class SpscQueue {
  public:
    // Room for capacity values, rounded up to a power of two.
    explicit SpscQueue(std::size_t capacity)
        : slots_(std::bit_ceil(std::max<std::size_t>(capacity, 2))), mask_(slots_.size() - 1) {}
    SpscQueue(const SpscQueue&) = delete;
    SpscQueue& operator=(const SpscQueue&) = delete;

    // Producer: false (and one more dropped), with nothing queued, when the queue is full.
    bool Push(const T& value) {
        const std::size_t pushed = pushed_.load(std::memory_order_relaxed);
        if (pushed - popped_.load(std::memory_order_acquire) >= slots_.size()) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        slots_[pushed & mask_] = value;
        pushed_.store(pushed + 1, std::memory_order_release);
        return true;
    }

    // Consumer: the oldest value, or null when there is none. It stays queued until Pop.
    const T* Peek() const {
        const std::size_t popped = popped_.load(std::memory_order_relaxed);
        if (pushed_.load(std::memory_order_acquire) == popped) {
            return nullptr;
        }
        return &slots_[popped & mask_];
    }
    // Consumer: drops the oldest value; only after Peek returned one.
    void Pop() {
        popped_.store(popped_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }
    // Consumer: takes the oldest value; false when there is none.
    bool Pop(T& value) {
        const T* oldest = Peek();
        if (oldest == nullptr) {
            return false;
        }
        value = *oldest;
        Pop();
        return true;
    }

    // Either side: true when nothing is queued (the other side may change that at any moment).
    bool Empty() const {
        return pushed_.load(std::memory_order_acquire) == popped_.load(std::memory_order_acquire);
    }
    // Values dropped because the queue was full, since it was made. Any thread.
    std::uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }
    std::size_t Capacity() const { return slots_.size(); }

  private:
    std::vector<T> slots_;
    std::size_t mask_;
    // Free-running counts of values pushed and taken, each written by one side only, apart so
    // that the two threads do not share a cache line for them.
    alignas(64) std::atomic<std::size_t> pushed_{0};
    alignas(64) std::atomic<std::size_t> popped_{0};
    alignas(64) std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace mt
