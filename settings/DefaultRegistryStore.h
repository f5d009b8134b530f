#pragma once

#include <memory>

#include "settings/RegistryStore.h"

namespace mt {

// The registry store of this system, as the program uses it: on Windows the system registry, on
// a system without a registry the per-user file store in the user's configuration folder.
std::unique_ptr<RegistryStore> CreateDefaultRegistryStore();

}  // namespace mt
