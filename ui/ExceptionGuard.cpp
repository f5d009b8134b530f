#include "ui/ExceptionGuard.h"

namespace mt {

void ExceptionGuard::Deliver(const std::string& message) noexcept {
    if (reporting_ || !report_) {
        return;
    }
    reporting_ = true;
    try {
        report_(message);
    } catch (...) {
        // A report that fails has nowhere left to report to.
    }
    reporting_ = false;
}

}  // namespace mt
