#include "system/WebPageLauncher.h"

namespace mt {

std::string ProgramPathOfCommand(const std::string& command) {
    const auto firstQuote = command.find('"');
    const std::string afterFirst =
        firstQuote == std::string::npos ? command : command.substr(firstQuote + 1);
    const auto secondQuote = afterFirst.find('"');
    if (secondQuote == std::string::npos) {
        return {};
    }
    return afterFirst.substr(0, secondQuote);
}

WebPageLauncher::WebPageLauncher(Shell& shell) : shell_(shell) {}

bool WebPageLauncher::OpenWebPage(const std::string& url) {
    const std::optional<std::string> command = shell_.RegisteredHttpCommand();
    if (!command || command->empty()) {
        return false;
    }
    const std::string program = ProgramPathOfCommand(*command);
    // Asking the shell to start an empty path would report success for a page that never opens.
    if (program.empty()) {
        return false;
    }
    shell_.ExecuteProgram(program, url);
    return true;
}

}  // namespace mt
