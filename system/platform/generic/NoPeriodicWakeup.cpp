#include "system/PeriodicWakeup.h"

namespace mt {

// Systems without a wake-up of their own: the event loop's timer does the job.
std::unique_ptr<PeriodicWakeup> CreatePeriodicWakeup() {
    return nullptr;
}

}  // namespace mt
