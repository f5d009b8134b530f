#pragma once

#include <functional>
#include <set>
#include <string>

namespace mt {

class ErrorBox;

// Where a failure of the shutdown is reported. The user must see it before the program is gone:
// in a message box the user confirms while the window is still there, or, when no one is
// looking at the screen (a terminating signal, the session ending, the display gone), on
// standard error.
enum class ShutdownReport { MessageBox, StandardError };

// How the window tells the user what failed. Every failure of something the user asked for (a
// pick, Play, Stop, a save, an open) is reported each time it happens. The tick's own failure
// repeats on every tick while a device is failing, so it is reported once per episode: the same
// message again stays silent until the episode ends (a send gets through, the user picks a device
// or presses Play).
class ErrorReporting {
  public:
    using Sink = std::function<void(const std::string& message)>;

    // box: the window's default error report; sink: where reports go instead (empty: the box).
    ErrorReporting(ErrorBox& box, Sink sink);

    void Report(const std::string& message);
    void ReportFromTick(const std::string& message);
    // A tick's report of this episode that said `was` is to say `now` (`over`: the trouble is
    // over): the box still open or waiting says it instead, and `now` is not reported again in
    // this episode. A `was` never reported leaves `now` to be reported as usual.
    void Correct(const std::string& was, const std::string& now, bool over);
    void EndEpisode() noexcept { tickFailures_.clear(); }
    // The last report before the program ends: waits for the user, or goes to standard error.
    void ReportAtEnd(ShutdownReport report, const std::string& message);

  private:
    ErrorBox& box_;
    Sink sink_;
    std::set<std::string> tickFailures_;
};

}  // namespace mt
