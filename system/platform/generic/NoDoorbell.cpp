#include "system/Doorbell.h"

namespace mt {

// Systems without a doorbell of their own: the watcher looks by itself now and then.
std::unique_ptr<Doorbell> CreateDoorbell() {
    return nullptr;
}

}  // namespace mt
