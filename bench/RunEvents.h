#pragma once

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <functional>

namespace bench {

// Runs the program's events for ms, or until done says so (checked every 5 ms).
inline bool RunUntil(int ms, const std::function<bool()>& done = {}) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (done && done()) {
            return true;
        }
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done && done();
}

}  // namespace bench
