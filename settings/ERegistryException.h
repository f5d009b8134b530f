#pragma once

#include <stdexcept>
#include <string>

namespace mt {

// A refusal of the registry, carrying the text that the settings component passes on.
class ERegistryException : public std::runtime_error {
  public:
    explicit ERegistryException(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace mt
