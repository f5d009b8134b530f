#pragma once

#include <cstdint>
#include <memory>

#include "base/Waker.h"

namespace mt {

// A wake-up another thread rings: a native handle an event loop watches becomes readable at
// Wake (any thread, real-time ones included: no lock, no allocation, never blocks) and stays so
// until Acknowledge (the watching thread). Rings between two Acknowledges wake the loop once.
// Linux: an eventfd (platform/linux/LinuxDoorbell.cpp); CreateDoorbell gives null where there is
// none, and the watcher then looks by itself now and then.
class Doorbell : public Waker {
  public:
    virtual std::intptr_t Handle() const = 0;
    virtual void Acknowledge() = 0;
};

std::unique_ptr<Doorbell> CreateDoorbell();

}  // namespace mt
