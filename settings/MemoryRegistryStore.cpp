/*
 * Keeps one immutable tree per root in memory and replaces it whole on a change, so a tree handed
 * out by ReadTree stays as it was. The Refuse switches are tested before the base class is called,
 * so a refused operation reaches no tree. PutValue, HasKey and FindValue go to the trees directly
 * and ignore those switches.
 */
#include "settings/MemoryRegistryStore.h"

#include <utility>

namespace mt {

// Every slot needs a tree from the start, even an empty one, because Tree() dereferences it
// without a null check.
MemoryRegistryStore::MemoryRegistryStore() {
    for (SharedTree& tree : trees_) {
        tree = std::make_shared<const RegistryTree>();
    }
}

std::int32_t MemoryRegistryStore::CreateKey(RegistryRoot root, const std::string& path) {
    return RefuseCreate ? kRegistryAccessDenied : TreeRegistryStore::CreateKey(root, path);
}

std::int32_t MemoryRegistryStore::OpenKey(RegistryRoot root, const std::string& path,
                                          std::uint32_t access, RegistryKeyHandle& key) {
    return RefuseOpen ? kRegistryAccessDenied : TreeRegistryStore::OpenKey(root, path, access, key);
}

// RefuseSet governs this and SetStringValue alike.
std::int32_t MemoryRegistryStore::SetDwordValue(RegistryKeyHandle key, const std::string& name,
                                                std::uint32_t value) {
    return RefuseSet ? kRegistryAccessDenied : TreeRegistryStore::SetDwordValue(key, name, value);
}

std::int32_t MemoryRegistryStore::SetStringValue(RegistryKeyHandle key, const std::string& name,
                                                 const std::string& value) {
    return RefuseSet ? kRegistryAccessDenied : TreeRegistryStore::SetStringValue(key, name, value);
}

// When refused, buffer, type and size are left as the caller passed them.
std::int32_t MemoryRegistryStore::QueryValue(RegistryKeyHandle key, const std::string& name,
                                             std::span<std::uint8_t> buffer, std::uint32_t& type,
                                             std::uint32_t& size) {
    return RefuseQuery ? kRegistryAccessDenied
                       : TreeRegistryStore::QueryValue(key, name, buffer, type, size);
}

void MemoryRegistryStore::PutValue(RegistryRoot root, const std::string& path,
                                   RegistryValue value) {
    auto tree = std::make_shared<RegistryTree>(Tree(root));
    // A path that SplitKeyPath rejects becomes the empty path, so the value is aimed at the top of
    // the root and no error is reported.
    auto levels = SplitKeyPath(path).value_or(RegistryTree::KeyPath{});
    // The key is made first so that SetValue has a place for the value.
    tree->CreateKey(levels);
    tree->SetValue(levels, std::move(value));
    trees_[static_cast<std::size_t>(root)] = std::move(tree);
}

// False both for a path that cannot be split and for a key that is absent.
bool MemoryRegistryStore::HasKey(RegistryRoot root, const std::string& path) const {
    auto levels = SplitKeyPath(path);
    return levels && Tree(root).FindKey(*levels) != nullptr;
}

std::optional<RegistryValue> MemoryRegistryStore::FindValue(RegistryRoot root,
                                                            const std::string& path,
                                                            const std::string& name) const {
    auto levels = SplitKeyPath(path);
    if (!levels) {
        return std::nullopt;
    }
    const RegistryKey* key = Tree(root).FindKey(*levels);
    if (key == nullptr) {
        return std::nullopt;
    }
    // Values is keyed by folded name, so the lookup must fold too; the raw name could miss a
    // stored value.
    auto found = key->Values.find(FoldName(name));
    if (found == key->Values.end()) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid when a later change replaces the tree.
    return found->second;
}

// The reference is good only while something still holds this tree; a change to the root swaps the
// slot.
const RegistryTree& MemoryRegistryStore::Tree(RegistryRoot root) const {
    return *trees_[static_cast<std::size_t>(root)];
}

std::int32_t MemoryRegistryStore::ReadTree(RegistryRoot root, SharedTree& tree) {
    tree = trees_[static_cast<std::size_t>(root)];
    return kRegistryOk;
}

std::int32_t MemoryRegistryStore::ChangeTree(RegistryRoot root, const TreeChange& change) {
    // The change works on a private copy: if it fails, the copy is dropped and the root keeps its
    // old tree, with no half-made edits.
    auto tree = std::make_shared<RegistryTree>(Tree(root));
    bool changed = false;
    if (std::int32_t status = change(*tree, changed); status != kRegistryOk) {
        return status;
    }
    // With nothing changed, the slot keeps the same tree object.
    if (changed) {
        trees_[static_cast<std::size_t>(root)] = std::move(tree);
    }
    return kRegistryOk;
}

}  // namespace mt
