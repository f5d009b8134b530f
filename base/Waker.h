#pragma once

namespace mt {

// Told by one thread that there is something for another thread to do, so that the other's event
// loop wakes. Wake must not allocate, lock or block: it may run in a real-time callback.
class Waker {
  public:
    virtual ~Waker() = default;
    virtual void Wake() noexcept = 0;
};

}  // namespace mt
