#pragma once

#include <optional>
#include <string>

#include "system/Shell.h"

namespace mt {

// The shell of Windows: the program registered for http addresses is the default value of
// HKEY_CLASSES_ROOT\http\shell\open\command, and programs start through ShellExecuteW.
class WindowsShell : public Shell {
  public:
    // The default value as stored, up to its first NUL; empty optional when the key or the
    // value is missing or cannot be read; an empty text when the value holds no data. Throws
    // ShellLookupError "Invalid data type for ''" when the value holds data but is neither
    // REG_SZ nor REG_EXPAND_SZ.
    std::optional<std::string> RegisteredHttpCommand() override;

    // ShellExecuteW with the verb "open", program as the file and parameters as they are, no
    // working folder, SW_SHOW. True when the shell reports the start as done.
    bool ExecuteProgram(const std::string& program, const std::string& parameters) override;
};

}  // namespace mt
