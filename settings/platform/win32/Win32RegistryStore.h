#pragma once

#include "settings/RegistryStore.h"

namespace mt {

// The system registry of Windows. Every status is the system's own and passes through unchanged;
// names and paths go to the system as UTF-16. A key handle is the system's, so keys stay open
// until CloseKey (or the end of the process), and what other programs change is seen at once.
// Every operation is a single system call (two for a key's creation), so the system's own rules
// hold: names without regard to case, a leading backslash refused (kRegistryBadPathname).
class Win32RegistryStore : public RegistryStore {
  public:
    std::int32_t CreateKey(RegistryRoot root, const std::string& path) override;
    std::int32_t OpenKey(RegistryRoot root, const std::string& path, std::uint32_t access,
                         RegistryKeyHandle& key) override;
    std::int32_t SetDwordValue(RegistryKeyHandle key, const std::string& name,
                               std::uint32_t value) override;
    std::int32_t SetStringValue(RegistryKeyHandle key, const std::string& name,
                                const std::string& value) override;
    std::int32_t QueryValue(RegistryKeyHandle key, const std::string& name,
                            std::span<std::uint8_t> buffer, std::uint32_t& type,
                            std::uint32_t& size) override;
    std::int32_t CloseKey(RegistryKeyHandle key) override;
};

}  // namespace mt
