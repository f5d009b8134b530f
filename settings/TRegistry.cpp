#include "settings/TRegistry.h"

#include <array>
#include <utility>

#include "settings/ERegistryException.h"

namespace mt {

TRegistry::TRegistry(std::shared_ptr<RegistryStore> store) : store_(std::move(store)) {}

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(RegistryRoot root) {
    if (root != root_) {
        CloseKey();
        root_ = root;
    }
}

std::string TRegistry::PathFromRoot(const std::string& key) const {
    if (!key.empty() && key.front() == '\\') {
        return key.substr(1);
    }
    if (HasCurrentKey()) {
        return currentPath_ + "\\" + key;
    }
    return key;
}

bool TRegistry::CreateKey(const std::string& key) {
    if (store_->CreateKey(root_, PathFromRoot(key)) != kRegistryOk) {
        throw ERegistryException("Failed to create key " + key);
    }
    return true;
}

bool TRegistry::OpenKey(const std::string& key) {
    std::string path = PathFromRoot(key);
    RegistryKeyHandle opened = 0;
    if (store_->OpenKey(root_, path, access_, opened) != kRegistryOk) {
        return false;
    }
    CloseKey();
    currentKey_ = opened;
    currentPath_ = std::move(path);
    return true;
}

void TRegistry::CloseKey() noexcept {
    if (currentKey_ != 0) {
        store_->CloseKey(currentKey_);
        currentKey_ = 0;
        currentPath_.clear();
    }
}

void TRegistry::WriteInteger(const std::string& name, std::int32_t value) {
    if (store_->SetDwordValue(currentKey_, name, static_cast<std::uint32_t>(value)) !=
        kRegistryOk) {
        throw ERegistryException("Failed to set data for '" + name + "'");
    }
}

std::int32_t TRegistry::ReadInteger(const std::string& name) {
    std::array<std::uint8_t, 4> data{};
    std::uint32_t type = kRegNone;
    std::uint32_t size = data.size();
    if (store_->QueryValue(currentKey_, name, data, type, size) != kRegistryOk) {
        throw ERegistryException("Failed to get data for '" + name + "'");
    }
    if (type != kRegDword) {
        throw ERegistryException("Invalid data type for '" + name + "'");
    }
    // The 32 bits are the value's two's complement, least significant byte first.
    std::uint32_t bits =
        static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
        static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return static_cast<std::int32_t>(bits);
}

}  // namespace mt
