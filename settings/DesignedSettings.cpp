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

}  // namespace mt
