#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace mt {

// A failure of the lookup of the registered command. Its text is the registry wrapper's own, so
// the user sees the same report whichever platform layer stands behind the lookup.
class ShellLookupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;

    // "Invalid data type for '<name>'": the registered value exists but is not text.
    static ShellLookupError InvalidDataType(const std::string& valueName);
};

// The two services of the platform's shell that opening a web page needs. Texts are UTF-8.
class Shell {
  public:
    virtual ~Shell() = default;

    // The command line registered for opening http addresses, as stored (an expandable text is
    // not expanded). Empty optional: nothing registered (no key, no value). Throws
    // ShellLookupError when the registered value is not text.
    virtual std::optional<std::string> RegisteredHttpCommand() = 0;

    // Starts program with parameters and returns without waiting for it to end. The result says
    // whether the program could be started; the launcher does not act on it.
    virtual bool ExecuteProgram(const std::string& program, const std::string& parameters) = 0;
};

// The shell of the platform the program was built for.
std::unique_ptr<Shell> CreatePlatformShell();

}  // namespace mt
