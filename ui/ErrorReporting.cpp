#include "ui/ErrorReporting.h"

#include <cstdio>
#include <utility>

#include "ui/ErrorBox.h"

namespace mt {

ErrorReporting::ErrorReporting(ErrorBox& box, Sink sink) : box_(box), sink_(std::move(sink)) {}

void ErrorReporting::Report(const std::string& message) {
    if (sink_) {
        sink_(message);
    } else {
        box_.Show(message);
    }
}

void ErrorReporting::ReportFromTick(const std::string& message) {
    if (tickFailures_.insert(message).second) {
        Report(message);
    }
}

void ErrorReporting::Correct(const std::string& was, const std::string& now, bool over) {
    if (tickFailures_.count(was) == 0) {
        return;
    }
    tickFailures_.insert(now);
    // A sink takes new reports only.
    if (!sink_) {
        box_.Correct(was, now, over);
    }
}

void ErrorReporting::ReportAtEnd(ShutdownReport report, const std::string& message) {
    if (report == ShutdownReport::StandardError) {
        std::fprintf(stderr, "%s: %s\n", kMessageCaption, message.c_str());
        std::fflush(stderr);
    } else if (sink_) {
        sink_(message);
    } else {
        // Waits for the user: the program ends once the message has been read.
        box_.ShowAndWait(message);
    }
}

}  // namespace mt
