#include "settings/ProgramSettings.h"

namespace mt {

ProgramSettings::ProgramSettings(std::shared_ptr<RegistryStore> store)
    : store_(std::move(store)), registry_(store_ ? CreateEasyRegistry1(store_) : nullptr) {}

std::int32_t ProgramSettings::Integer(const char* name, std::int32_t valueToKeep) const {
    if (!registry_) {
        return valueToKeep;
    }
    try {
        return registry_->ReadSetting(kSettingsSection, name, valueToKeep);
    } catch (...) {
        return valueToKeep;
    }
}

void ProgramSettings::SetInteger(const char* name, std::int32_t value) {
    if (!registry_) {
        return;
    }
    try {
        registry_->WriteSetting(kSettingsSection, name, value);
    } catch (...) {
    }
}

bool ProgramSettings::Switch(const char* name) const {
    return Integer(name, 0) != 0;
}

void ProgramSettings::SetSwitch(const char* name, bool on) {
    SetInteger(name, on ? 1 : 0);
}

std::optional<std::string> ProgramSettings::Text(const char* name) const {
    if (!store_) {
        return std::nullopt;
    }
    try {
        return ReadSettingText(*store_, name);
    } catch (...) {
        return std::nullopt;
    }
}

void ProgramSettings::SetText(const char* name, const std::string& value) {
    if (!store_) {
        return;
    }
    try {
        WriteSettingText(*store_, name, value);
    } catch (...) {
    }
}

}  // namespace mt
