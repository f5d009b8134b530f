#include "settings/TPBRegistry.h"

#include <exception>
#include <utility>

#include "settings/TRegistry.h"

namespace mt {
namespace {

RegistryRoot RootOf(TRegRootKey key) {
    switch (key) {
        case bkHKEY_LOCAL_MACHINE:
            return RegistryRoot::LocalMachine;
        case bkHKEY_CLASSES_ROOT:
            return RegistryRoot::ClassesRoot;
        case bkHKEY_CURRENT_USER:
            return RegistryRoot::CurrentUser;
        case bkHKEY_USERS:
            return RegistryRoot::Users;
        case bkHKEY_CURRENT_CONFIG:
            return RegistryRoot::CurrentConfig;
    }
    return RegistryRoot::LocalMachine;
}

// Closes the open key however the operation ends, before any report is made.
class KeyCloser {
  public:
    explicit KeyCloser(TRegistry& registry) : registry_(registry) {}
    ~KeyCloser() { registry_.CloseKey(); }
    KeyCloser(const KeyCloser&) = delete;
    KeyCloser& operator=(const KeyCloser&) = delete;

  private:
    TRegistry& registry_;
};

}  // namespace

TPBRegistry::TPBRegistry(std::shared_ptr<RegistryStore> store, TNotifyEvent onCreate)
    : OnCreate(std::move(onCreate)), registry_(std::make_unique<TRegistry>(std::move(store))) {
    // The property and the root in effect agree from the start, so a component used before its
    // root is assigned writes where RegistryRootKey says.
    registry_->SetRootKey(root_);
    if (OnCreate) {
        OnCreate(this);
    }
}

TPBRegistry::~TPBRegistry() {
    registry_.reset();
    if (OnDestroy) {
        try {
            OnDestroy(this);
        } catch (...) {
        }
    }
}

void TPBRegistry::SetRegistryRootKey(TRegRootKey value) {
    root_ = RootOf(value);
    rootKey_ = value;
    registry_->SetRootKey(root_);
}

void TPBRegistry::ReportRegistryError(const std::string& message) {
    if (OnException) {
        OnException(message, this);
    }
}

void TPBRegistry::WriteKeyInteger(const std::string& keyPath, const std::string& name,
                                  std::int32_t value) {
    try {
        KeyCloser closer(*registry_);
        registry_->CreateKey(keyPath);
        // A key that was just created but cannot be opened is left alone without a report.
        if (registry_->OpenKey(keyPath)) {
            registry_->WriteInteger(name, value);
        }
    } catch (const std::exception& error) {
        ReportRegistryError(error.what());
    }
}

std::int32_t TPBRegistry::ReadKeyInteger(const std::string& keyPath, const std::string& name,
                                         std::int32_t valueToKeep) {
    std::int32_t result = valueToKeep;
    try {
        KeyCloser closer(*registry_);
        if (registry_->OpenKey(keyPath)) {
            result = registry_->ReadInteger(name);
        }
    } catch (const std::exception& error) {
        ReportRegistryError(error.what());
    }
    return result;
}

}  // namespace mt
