#include "ui/DesignedSettings.h"

namespace mt {

std::unique_ptr<TEasyRegistry> CreateEasyRegistry1(std::shared_ptr<RegistryStore> store) {
    auto registry = std::make_unique<TEasyRegistry>(std::move(store));
    registry->SetRegistryRootKey(bkHKEY_LOCAL_MACHINE);
    registry->CompanyName = "Ferrowick";
    registry->ProgramVersion = "1.0";
    registry->ProgramName = "MidiTronkel";
    return registry;
}

}  // namespace mt
