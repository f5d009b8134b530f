#pragma once

#include <functional>
#include <map>
#include <memory>

#include "settings/RegistryStore.h"
#include "settings/RegistryTree.h"

namespace mt {

// The registry operations on RegistryTree, shared by the stores that keep their own keys (in
// memory, or in files). A subclass says where a root's current tree comes from and how a change
// is made current; an open key is remembered by its path, so a tree may be replaced between
// operations.
//
// Names are checked where the registry checks them: a key name or value name that is not text a
// registry export can hold (see IsStorableKeyName) is refused with kRegistryInvalidParameter, and
// so is a key deeper than kMaxKeyDepth, so that nothing is stored that a later read would refuse.
class TreeRegistryStore : public RegistryStore {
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

    // How many keys are open now; a caller that cleans up leaves 0.
    std::size_t OpenKeyCount() const { return open_.size(); }

  protected:
    using SharedTree = std::shared_ptr<const RegistryTree>;
    // Changes tree in place: kRegistryOk, or the status that ends the change with nothing made
    // current. changed tells whether there is anything to make current.
    using TreeChange = std::function<std::int32_t(RegistryTree& tree, bool& changed)>;

    // The current tree of root (never null on success), or the status that ends the operation.
    virtual std::int32_t ReadTree(RegistryRoot root, SharedTree& tree) = 0;
    // Runs change on a copy of the current tree of root and, when it changed anything, makes the
    // copy current; no other change of root may come between the read and the replacement. On
    // failure the old tree stays current.
    virtual std::int32_t ChangeTree(RegistryRoot root, const TreeChange& change) = 0;

  private:
    // Stores value under the open key, replacing one of its name.
    std::int32_t StoreValue(RegistryKeyHandle key, RegistryValue value);

    struct OpenKeyRecord {
        RegistryRoot Root;
        RegistryTree::KeyPath Path;
    };

    std::map<RegistryKeyHandle, OpenKeyRecord> open_;
    RegistryKeyHandle nextHandle_ = 1;
};

}  // namespace mt
