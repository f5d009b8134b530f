#include "settings/TEasyRegistry.h"

#include <exception>

namespace mt {

// Each operation has a guard of its own around the inner ones. A failure is reported once by the
// innermost guard; only when the OnException handler itself throws does the next guard out catch
// that and report it again, and what the handler throws then reaches the caller.

std::string TEasyRegistry::BuildKeyPath(const std::string& section) {
    try {
        std::string path = "Software\\" + CompanyName + "\\" + ProgramName + "\\" + ProgramVersion;
        if (!section.empty()) {
            path += "\\" + section;
        }
        return path + "\\";
    } catch (const std::exception& error) {
        ReportRegistryError(error.what());
    }
    return {};
}

void TEasyRegistry::WriteSetting(const std::string& section, const std::string& name,
                                 std::int32_t value) {
    try {
        std::string keyPath = BuildKeyPath(section);
        WriteKeyInteger(keyPath, name, value);
    } catch (const std::exception& error) {
        ReportRegistryError(error.what());
    }
}

std::int32_t TEasyRegistry::ReadSetting(const std::string& section, const std::string& name,
                                        std::int32_t valueToKeep) {
    std::int32_t result = valueToKeep;
    try {
        std::string keyPath = BuildKeyPath(section);
        result = ReadKeyInteger(keyPath, name, valueToKeep);
    } catch (const std::exception& error) {
        ReportRegistryError(error.what());
    }
    return result;
}

}  // namespace mt
