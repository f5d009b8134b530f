#include "app/TerminationNotifier.h"

namespace mt {

#ifdef Q_OS_WIN
TerminationNotifier::TerminationNotifier(QObject* parent)
    : QObject(parent), notifier_(reinterpret_cast<Qt::HANDLE>(signals_.WakeHandle())) {
    connect(&notifier_, &QWinEventNotifier::activated, this, &TerminationNotifier::Drain);
}
#else
TerminationNotifier::TerminationNotifier(QObject* parent)
    : QObject(parent), notifier_(signals_.WakeHandle(), QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &TerminationNotifier::Drain);
}
#endif

void TerminationNotifier::Drain() {
    for (const int signalNumber : signals_.Take()) {
        arrived_ = true;
        emit Received(signalNumber);
    }
}

}  // namespace mt
