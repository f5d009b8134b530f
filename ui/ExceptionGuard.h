#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace mt {

// Every event handler and the timer slot run through one guard, so no exception ever crosses
// the Qt event loop: the message goes to the report instead and the program goes on.
class ExceptionGuard {
  public:
    using Report = std::function<void(const std::string& message)>;

    explicit ExceptionGuard(Report report) : report_(std::move(report)) {}

    // A failure goes to the guard's report.
    template <typename Action>
    void Run(Action&& action) noexcept {
        Run(std::forward<Action>(action), report_);
    }

    // A failure goes to `report` instead (the tick reports its repeating failure otherwise than a
    // handler the user started).
    template <typename Action>
    void Run(Action&& action, const Report& report) noexcept {
        try {
            std::forward<Action>(action)();
        } catch (const std::exception& error) {
            Deliver(report, error.what());
        } catch (...) {
            Deliver(report, "Unknown error");
        }
    }

  private:
    // A report that itself runs a nested event loop may see further failures meanwhile (ticks
    // go on under a message box); those are dropped instead of stacking reports.
    void Deliver(const Report& report, const std::string& message) noexcept;

    Report report_;
    bool reporting_ = false;
};

}  // namespace mt
