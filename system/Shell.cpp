#include "system/Shell.h"

namespace mt {

ShellLookupError ShellLookupError::InvalidDataType(const std::string& valueName) {
    return ShellLookupError("Invalid data type for '" + valueName + "'");
}

}  // namespace mt
