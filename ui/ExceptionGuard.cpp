#include "ui/ExceptionGuard.h"

namespace mt {

void ExceptionGuard::Deliver(const Report& report, const std::string& message) noexcept {
    if (reporting_ || !report) {
        return;
    }
    reporting_ = true;
    try {
        report(message);
    } catch (...) {
        // A report that fails has nowhere left to report to.
    }
    reporting_ = false;
}

}  // namespace mt
