#include "app/TerminationNotifier.h"

namespace mt {

TerminationNotifier::TerminationNotifier(QObject* parent)
    : QObject(parent), notifier_(signals_.WakeHandle(), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &TerminationNotifier::Drain);
}

void TerminationNotifier::Drain() {
    for (const int signalNumber : signals_.Take()) {
        arrived_ = true;
        emit Received(signalNumber);
    }
}

}  // namespace mt
