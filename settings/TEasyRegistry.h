#pragma once

#include <cstdint>
#include <string>

#include "settings/TPBRegistry.h"

namespace mt {

// Settings addressed by section below Software\<CompanyName>\<ProgramName>\<ProgramVersion>.
class TEasyRegistry : public TPBRegistry {
  public:
    using TPBRegistry::TPBRegistry;

    // Empty until assigned; joined into key paths exactly as they are.
    std::string CompanyName;
    std::string ProgramName;
    std::string ProgramVersion;

    // "Software\<CompanyName>\<ProgramName>\<ProgramVersion>\<section>\", or without the
    // section part when section is empty; always ends with a backslash.
    std::string BuildKeyPath(const std::string& section);
    void WriteSetting(const std::string& section, const std::string& name, std::int32_t value);
    // valueToKeep is returned when nothing was read; see ReadKeyInteger.
    std::int32_t ReadSetting(const std::string& section, const std::string& name,
                             std::int32_t valueToKeep);
};

}  // namespace mt
