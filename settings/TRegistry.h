#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "settings/RegistryStore.h"

namespace mt {

// The registry object the settings component owns: a current root and at most one open key over
// a registry store. A new object starts at HKEY_CURRENT_USER with the access right
// KEY_ALL_ACCESS and no key open.
//
// A key path that starts with a backslash is taken from the root; any other path is relative to
// the open key when there is one, else to the root.
class TRegistry {
  public:
    explicit TRegistry(std::shared_ptr<RegistryStore> store);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    RegistryRoot RootKey() const { return root_; }
    // Choosing another root closes the open key.
    void SetRootKey(RegistryRoot root);

    std::uint32_t Access() const { return access_; }
    void SetAccess(std::uint32_t access) { access_ = access; }

    bool HasCurrentKey() const { return currentKey_ != 0; }
    // The open key's path from the root, without a leading backslash.
    const std::string& CurrentPath() const { return currentPath_; }

    // Creates the key with every missing level and leaves the open key as it was. Returns true;
    // throws ERegistryException "Failed to create key <key>" when the store refuses.
    bool CreateKey(const std::string& key);
    // Opens an existing key, closing the one open before; false when it is missing or refused.
    // Never creates a key and never throws for a refusal.
    bool OpenKey(const std::string& key);
    // Never throws.
    void CloseKey() noexcept;

    // A REG_DWORD of the open key. Throws ERegistryException "Failed to set data for '<name>'".
    void WriteInteger(const std::string& name, std::int32_t value);
    // Throws ERegistryException "Failed to get data for '<name>'" when the value is missing, its
    // data is longer than 4 bytes or the store refuses, and "Invalid data type for '<name>'" when
    // it fits but is not a REG_DWORD.
    std::int32_t ReadInteger(const std::string& name);

  private:
    // The path below the root that key names, given the open key.
    std::string PathFromRoot(const std::string& key) const;

    std::shared_ptr<RegistryStore> store_;
    RegistryRoot root_ = RegistryRoot::CurrentUser;
    std::uint32_t access_ = kKeyAllAccess;
    RegistryKeyHandle currentKey_ = 0;
    std::string currentPath_;
};

}  // namespace mt
