#include "ui/PreciseTimer.h"

#include <QSocketNotifier>
#include <QTimer>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif
#include <algorithm>
#include <chrono>

#include "system/PeriodicWakeup.h"

namespace mt {

PreciseTimer::PreciseTimer(QObject* parent) : PreciseTimer(CreatePeriodicWakeup(), parent) {}

PreciseTimer::PreciseTimer(std::unique_ptr<PeriodicWakeup> wakeup, QObject* parent)
    : QObject(parent), wakeup_(std::move(wakeup)) {
    if (wakeup_) {
#ifdef Q_OS_WIN
        notifier_ = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(wakeup_->Handle()), this);
#else
        notifier_ = new QSocketNotifier(static_cast<qintptr>(wakeup_->Handle()),
                                        QSocketNotifier::Read, this);
#endif
        notifier_->setEnabled(false);
        connect(notifier_, &Notifier::activated, this, &PreciseTimer::Woken);
    } else {
        fallback_ = new QTimer(this);
        fallback_->setTimerType(Qt::PreciseTimer);
        connect(fallback_, &QTimer::timeout, this, [this] {
            if (once_) {
                active_ = false;
            }
            emit timeout();
        });
    }
}

PreciseTimer::~PreciseTimer() {
    if (wakeup_) {
        // The notifier first: it must not watch the handle the wake-up closes.
        delete notifier_;
        notifier_ = nullptr;
        wakeup_->Stop();
    }
}

void PreciseTimer::setInterval(int ms) {
    interval_ = std::max(ms, 0);
    if (fallback_ != nullptr) {
        fallback_->setInterval(interval_);
    } else if (active_) {
        Arm();
    }
}

void PreciseTimer::start() {
    active_ = true;
    once_ = false;
    if (fallback_ != nullptr) {
        fallback_->setSingleShot(false);
        fallback_->start();
    } else {
        Arm();
    }
}

void PreciseTimer::StartAt(std::chrono::nanoseconds deadline) {
    active_ = true;
    once_ = true;
    if (fallback_ != nullptr) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(std::chrono::nanoseconds(deadline - now), std::chrono::nanoseconds(0)));
        fallback_->setSingleShot(true);
        fallback_->start(static_cast<int>(wait.count()));
        return;
    }
    wakeup_->StartAt(deadline, std::chrono::nanoseconds(0));
    notifier_->setEnabled(true);
}

void PreciseTimer::SetIntervalFromNextDeadline(int ms) {
    const std::chrono::nanoseconds next = wakeup_ != nullptr && active_ && !once_
                                              ? wakeup_->NextDeadline()
                                              : std::chrono::nanoseconds{};
    if (next.count() == 0) {
        setInterval(ms);
        return;
    }
    interval_ = std::max(ms, 0);
    wakeup_->StartAt(next, std::chrono::milliseconds(interval_));
}

void PreciseTimer::stop() {
    active_ = false;
    if (fallback_ != nullptr) {
        fallback_->stop();
    } else {
        wakeup_->Stop();
        notifier_->setEnabled(false);
    }
}

void PreciseTimer::Arm() {
    wakeup_->Start(std::chrono::milliseconds(interval_));
    notifier_->setEnabled(true);
}

void PreciseTimer::Woken() {
    // Several deadlines passed count as one tick: the next one is on the grid again.
    if (wakeup_->Acknowledge() > 0 && active_) {
        if (once_) {
            active_ = false;
            notifier_->setEnabled(false);
        }
        due_ = wakeup_->LastDeadline();
        emit timeout();
        due_ = {};
    }
}

}  // namespace mt
