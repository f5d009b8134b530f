#include "settings/DefaultRegistryStore.h"

#include "settings/platform/win32/Win32RegistryStore.h"

namespace mt {

std::unique_ptr<RegistryStore> CreateDefaultRegistryStore() {
    return std::make_unique<Win32RegistryStore>();
}

}  // namespace mt
