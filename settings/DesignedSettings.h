#pragma once

#include <memory>

#include "settings/TEasyRegistry.h"

namespace mt {

// The main window's settings component EasyRegistry1 as designed, and the values the window keeps
// in it: the one owner of these names for the program and its tests. A change here moves where a
// user's settings are found; the settings tests state the resulting key path literally, so such
// a change cannot pass unnoticed.
inline constexpr TRegRootKey kEasyRegistry1RootKey = bkHKEY_LOCAL_MACHINE;
inline constexpr const char* kEasyRegistry1CompanyName = "Ferrowick";
inline constexpr const char* kEasyRegistry1ProgramVersion = "1.0";
inline constexpr const char* kEasyRegistry1ProgramName = "MidiTronkel";

// The section, and the values the window reads at start-up and writes at shutdown.
inline constexpr const char* kSettingsSection = "Settings";
inline constexpr const char* kSettingFormTop = "FormTop";
inline constexpr const char* kSettingFormLeft = "FormLeft";
inline constexpr const char* kSettingDevice = "Device";

// Assigns the designed properties, in the order the window's loading assigns them. No event
// handlers, so a failing read or write is silent.
void ApplyEasyRegistry1Design(TEasyRegistry& registry);

// A component as designed, keeping its values in store.
std::unique_ptr<TEasyRegistry> CreateEasyRegistry1(std::shared_ptr<RegistryStore> store);

}  // namespace mt
