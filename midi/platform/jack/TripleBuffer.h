#pragma once

#include <array>
#include <atomic>

namespace mt {

// Hands the latest value from one thread (the server's real-time thread) to another without a
// lock, a wait or an allocation: the writer fills a slot of its own and swaps it with the middle
// one, the reader swaps the middle one for its own slot when a newer value is there. The reader
// always sees a whole value, the newest written before its Read; older ones may be skipped.
template <typename Value>
class TripleBuffer {
  public:
    // Writer thread only.
    Value& Back() { return slots_[back_]; }
    void Publish() { back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & kIndex; }

    // Reader thread only: the newest value published, or the one read last time when none since.
    // False while nothing was ever published.
    bool Read(Value& value) {
        if ((middle_.load(std::memory_order_acquire) & kFresh) != 0) {
            front_ = middle_.exchange(front_, std::memory_order_acq_rel) & kIndex;
            any_ = true;
        }
        if (!any_) {
            return false;
        }
        value = slots_[front_];
        return true;
    }

  private:
    static constexpr unsigned kIndex = 3;
    static constexpr unsigned kFresh = 4;

    std::array<Value, 3> slots_{};
    unsigned back_ = 0;
    std::atomic<unsigned> middle_{1};
    unsigned front_ = 2;
    bool any_ = false;
};

}  // namespace mt
