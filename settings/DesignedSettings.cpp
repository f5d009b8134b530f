/*
 * Applies the designed root, names and version to a settings component, and reads and writes
 * string values below the same root and key path. Both routes draw on the same constants, so text
 * set here lies beside the component's integers.
 */
#include "settings/DesignedSettings.h"

namespace mt {

void ApplyEasyRegistry1Design(TEasyRegistry& registry) {
    registry.SetRegistryRootKey(kEasyRegistry1RootKey);
    registry.CompanyName = kEasyRegistry1CompanyName;
    registry.ProgramVersion = kEasyRegistry1ProgramVersion;
    registry.ProgramName = kEasyRegistry1ProgramName;
}

std::unique_ptr<TEasyRegistry> CreateEasyRegistry1(std::shared_ptr<RegistryStore> store) {
    auto registry = std::make_unique<TEasyRegistry>(std::move(store));
    ApplyEasyRegistry1Design(*registry);
    return registry;
}

// Two-way choice: a root key other than bkHKEY_CURRENT_USER gives LocalMachine.
RegistryRoot SettingsRoot() {
    return kEasyRegistry1RootKey == bkHKEY_CURRENT_USER ? RegistryRoot::CurrentUser
                                                        : RegistryRoot::LocalMachine;
}

namespace {

// The program name comes before the version, so with version 1.0 the path ends in "\1.0\Settings";
// a new version string therefore starts with a fresh key.
std::string SettingsKeyPath() {
    return std::string("Software\\") + kEasyRegistry1CompanyName + "\\" +
           kEasyRegistry1ProgramName + "\\" + kEasyRegistry1ProgramVersion + "\\" +
           kSettingsSection;
}

}  // namespace

std::optional<std::string> ReadSettingText(RegistryStore& store, const std::string& name) {
    return ReadStringValue(store, SettingsRoot(), SettingsKeyPath(), name);
}

std::int32_t WriteSettingText(RegistryStore& store, const std::string& name,
                              const std::string& value) {
    return WriteStringValue(store, SettingsRoot(), SettingsKeyPath(), name, value);
}

}  // namespace mt
