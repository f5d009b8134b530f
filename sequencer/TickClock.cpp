/*
 * Supplies monotonic time readings that mean something only as differences.
 */
#include "sequencer/TickClock.h"

#include <chrono>

namespace mt {

std::int64_t SteadyTickClock::NowMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The cast truncates: 1.9 ms reads as 1.
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

}  // namespace mt
