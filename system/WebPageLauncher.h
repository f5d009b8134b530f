#pragma once

#include <string>

#include "system/Shell.h"

namespace mt {

// The donation page the donate image opens unless the caller configures another.
inline constexpr const char* kDefaultDonationPageUrl = "https://www.ferrowick.example/donate";

// Addresses the window opens; the caller may replace any of them.
struct WebPageSettings {
    std::string DonationPageUrl = kDefaultDonationPageUrl;
};

// The program path of a registered command: the text between its first two double quotes, or
// empty when it has fewer than two. The command's own arguments after the path are dropped.
std::string ProgramPathOfCommand(const std::string& command);

// Opens web pages in the program the system has registered for http addresses.
class WebPageLauncher {
  public:
    explicit WebPageLauncher(Shell& shell);

    // True when a registered program was found and asked to start with url as its one parameter;
    // whether the start worked is not reported. False, with nothing started, when nothing is
    // registered, the registration is empty, or no program path stands in double quotes in it.
    // Throws ShellLookupError when the registered value is not text.
    bool OpenWebPage(const std::string& url);

  private:
    Shell& shell_;
};

}  // namespace mt
