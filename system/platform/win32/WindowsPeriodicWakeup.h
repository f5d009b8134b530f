#pragma once

#include <memory>

#include "system/PeriodicWakeup.h"

namespace mt {

struct WaitableTimerFunctions;

// The Windows wake-up calling the given functions (CreatePeriodicWakeup: the system's own); null
// when no waitable timer can be made.
std::unique_ptr<PeriodicWakeup> CreateWindowsPeriodicWakeup(
    const WaitableTimerFunctions& functions);

}  // namespace mt
