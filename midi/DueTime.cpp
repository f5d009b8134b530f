/*
 * Keeps one due time per thread; each scope saves the value it replaces, so nested scopes restore
 * it.
 */
#include "midi/DueTime.h"

namespace mt {
namespace {

thread_local std::chrono::nanoseconds current{0};

}  // namespace

ScopedDueTime::ScopedDueTime(std::chrono::nanoseconds due) : before_(current) {
    current = due;
}

ScopedDueTime::~ScopedDueTime() {
    current = before_;
}

std::chrono::nanoseconds CurrentDueTime() {
    return current;
}

}  // namespace mt
