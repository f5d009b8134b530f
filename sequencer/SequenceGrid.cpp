#include "sequencer/SequenceGrid.h"

#include <atomic>

namespace mt {
namespace {

// Grids are told apart by their id wherever their messages go, also across engines: one count
// for the process.
std::atomic<std::uint64_t> lastGrid{0};

}  // namespace

std::uint64_t NewGridId() {
    return lastGrid.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t SequenceGrid::NewGrid() {
    return NewGridId();
}

GridStep SequenceGrid::Step(DueTime due, std::uint32_t intervalMs) {
    const std::int64_t interval = static_cast<std::int64_t>(intervalMs) * 1'000'000;
    if (due == kDueNow) {
        current_ = GridStep{0, due, due, interval, 0, std::nullopt};
        return current_;
    }
    const std::int64_t since = (due - current_.Due).count();
    if (current_.Grid != 0 && interval > 0 && interval == current_.IntervalNs && since > 0 &&
        since % interval == 0) {
        // The next step time, or a later one: the wake-up dropped the deadlines it missed, and
        // the grid stays where it was.
        current_.Index += since / interval;
        current_.Due = due;
    } else {
        // Begun after a step of the sequence (not at Play): it goes on from that grid's line.
        const std::uint64_t follows = current_.Grid;
        current_ = GridStep{NewGridId(), due, due, interval, 0, std::nullopt, follows};
    }
    return current_;
}

}  // namespace mt
