#pragma once

#include <stdexcept>
#include <string>

namespace mt {

// A file's bytes that cannot be read as a pattern. The text is the reason only ("it is cut
// short"); whoever knows the file's name puts it in front.
class PatternFormatError : public std::runtime_error {
  public:
    explicit PatternFormatError(const std::string& reason) : std::runtime_error(reason) {}
};

}  // namespace mt
