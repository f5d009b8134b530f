#pragma once

#include <array>
#include <map>

#include "settings/RegistryStore.h"
#include "settings/RegistryTree.h"

namespace mt {

// The registry operations on RegistryTree, shared by the stores that keep their own keys (in
// memory, or in files). A subclass says where a root's tree comes from and where a changed tree
// goes; an open key is remembered by its path, so a tree may be reloaded between operations.
class TreeRegistryStore : public RegistryStore {
  public:
    std::int32_t CreateKey(RegistryRoot root, const std::string& path) override;
    std::int32_t OpenKey(RegistryRoot root, const std::string& path, std::uint32_t access,
                         RegistryKeyHandle& key) override;
    std::int32_t SetDwordValue(RegistryKeyHandle key, const std::string& name,
                               std::uint32_t value) override;
    std::int32_t QueryValue(RegistryKeyHandle key, const std::string& name,
                            std::span<std::uint8_t> buffer, std::uint32_t& type,
                            std::uint32_t& size) override;
    std::int32_t CloseKey(RegistryKeyHandle key) override;

    // How many keys are open now; a caller that cleans up leaves 0.
    std::size_t OpenKeyCount() const { return open_.size(); }

  protected:
    // The current keys of root, into tree; kRegistryOk or the status that ends the operation.
    virtual std::int32_t LoadTree(RegistryRoot root, RegistryTree& tree) = 0;
    // Makes a changed tree the current one; on failure the old tree must stay in effect.
    virtual std::int32_t SaveTree(RegistryRoot root, const RegistryTree& tree) = 0;

  private:
    struct OpenKeyRecord {
        RegistryRoot Root;
        RegistryTree::KeyPath Path;
    };

    // Loads the tree of an open key and finds the key in it.
    std::int32_t LoadOpenKey(RegistryKeyHandle key, RegistryTree& tree,
                             const OpenKeyRecord*& record);

    std::map<RegistryKeyHandle, OpenKeyRecord> open_;
    RegistryKeyHandle nextHandle_ = 1;
};

}  // namespace mt
