#pragma once

#include <string_view>

#include "settings/TEasyRegistry.h"
#include "settings/TPBRegistry.h"

namespace mt {

// The design of the main window's settings component, EasyRegistry1.
inline constexpr TRegRootKey kEasyRegistry1RegistryRootKey = bkHKEY_LOCAL_MACHINE;
inline constexpr std::string_view kEasyRegistry1CompanyName = "Ferrowick";
inline constexpr std::string_view kEasyRegistry1ProgramVersion = "1.0";
inline constexpr std::string_view kEasyRegistry1ProgramName = "MidiTronkel";

// Assigns the designed properties, in the order the window's loading assigns them.
inline void ApplyEasyRegistry1Design(TEasyRegistry& registry) {
    registry.SetRegistryRootKey(kEasyRegistry1RegistryRootKey);
    registry.CompanyName = kEasyRegistry1CompanyName;
    registry.ProgramVersion = kEasyRegistry1ProgramVersion;
    registry.ProgramName = kEasyRegistry1ProgramName;
}

}  // namespace mt
