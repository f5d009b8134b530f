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

    template <typename Action>
    void Run(Action&& action) noexcept {
        try {
            std::forward<Action>(action)();
        } catch (const std::exception& error) {
            Deliver(error.what());
        } catch (...) {
            Deliver("Unknown error");
        }
    }

  private:
    // A report that itself runs a nested event loop may see further failures meanwhile (ticks
    // go on under a message box); those are dropped instead of stacking reports.
    void Deliver(const std::string& message) noexcept;

    Report report_;
    bool reporting_ = false;
};

}  // namespace mt
