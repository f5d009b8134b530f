#pragma once

#include <array>
#include <optional>

#include "settings/TreeRegistryStore.h"

namespace mt {

// A registry held in memory, for tests: it starts empty, can be filled with values of any type,
// and can be told to refuse operations so that every failure path can be reached.
class MemoryRegistryStore : public TreeRegistryStore {
  public:
    MemoryRegistryStore();

    // While set, the operation fails with kRegistryAccessDenied and changes nothing.
    bool RefuseCreate = false;
    bool RefuseOpen = false;
    bool RefuseSet = false;
    bool RefuseQuery = false;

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

    // Puts a value of any type in place, creating its key, as another program could have.
    void PutValue(RegistryRoot root, const std::string& path, RegistryValue value);
    bool HasKey(RegistryRoot root, const std::string& path) const;
    std::optional<RegistryValue> FindValue(RegistryRoot root, const std::string& path,
                                           const std::string& name) const;
    const RegistryTree& Tree(RegistryRoot root) const;

  protected:
    std::int32_t ReadTree(RegistryRoot root, SharedTree& tree) override;
    std::int32_t ChangeTree(RegistryRoot root, const TreeChange& change) override;

  private:
    std::array<SharedTree, 5> trees_;
};

}  // namespace mt
