#pragma once

#include <optional>
#include <string>

#include "system/Shell.h"

namespace mt {

// The shell on Linux and other POSIX systems: the freedesktop opener xdg-open stands for the
// registered http command, and programs are started directly, never through /bin/sh, so no
// character of an address can change what runs.
class PosixShell : public Shell {
  public:
    // searchPath: the directories to look for xdg-open in, separated by ':' as in $PATH.
    explicit PosixShell(std::string searchPath);

    // "\"<path of xdg-open>\" \"%1\"" for the first executable xdg-open in an absolute
    // directory of the search path; relative and empty entries and directories whose names hold
    // a '"' are passed over. Empty when there is none. Never throws.
    std::optional<std::string> RegisteredHttpCommand() override;

    // Starts program with parameters as its one argument (argv[1]), detached: the program runs
    // in a session of its own as a grandchild, and the short-lived child in between is reaped
    // before this returns, so no zombie is left behind and nothing waits for a browser to close.
    // False when the program could not be started (missing, not executable, out of processes).
    bool ExecuteProgram(const std::string& program, const std::string& parameters) override;

  private:
    std::string searchPath_;
};

}  // namespace mt
