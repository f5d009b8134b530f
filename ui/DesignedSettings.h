#pragma once

#include <memory>

#include "settings/TEasyRegistry.h"

namespace mt {

// The main window's settings component EasyRegistry1 as designed: root HKEY_LOCAL_MACHINE,
// company "Ferrowick", version "1.0", program "MidiTronkel", no event handlers, so a failing
// read or write is silent. store: where the values are kept.
std::unique_ptr<TEasyRegistry> CreateEasyRegistry1(std::shared_ptr<RegistryStore> store);

}  // namespace mt
