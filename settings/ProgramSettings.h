#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "settings/DesignedSettings.h"

namespace mt {

// Every value the program keeps between runs, read and written by the names of
// DesignedSettings.h, in the section EasyRegistry1 keeps them in: integers and switches through
// the settings component, texts beside them in the same key.
//
// A failure is handled here, once, for every value alike: a read that fails gives what it would
// give with nothing stored, a write that fails is dropped (the settings component reports
// nothing, and the program plays on as before without the value kept). Without a store nothing is
// read or written.
class ProgramSettings {
  public:
    explicit ProgramSettings(std::shared_ptr<RegistryStore> store);

    // Something to keep the values in.
    bool Kept() const { return registry_ != nullptr; }

    // valueToKeep when nothing readable is stored.
    std::int32_t Integer(const char* name, std::int32_t valueToKeep) const;
    void SetInteger(const char* name, std::int32_t value);
    // On while 1 (any value but 0) is stored; off when 0 or nothing is.
    bool Switch(const char* name) const;
    void SetSwitch(const char* name, bool on);
    // nullopt when nothing readable is stored.
    std::optional<std::string> Text(const char* name) const;
    void SetText(const char* name, const std::string& value);

    // EasyRegistry1, the settings component as designed; null without a store.
    TEasyRegistry* Component() const { return registry_.get(); }

  private:
    std::shared_ptr<RegistryStore> store_;
    std::unique_ptr<TEasyRegistry> registry_;
};

}  // namespace mt
