#include "settings/TreeRegistryStore.h"

#include <algorithm>

namespace mt {

std::int32_t TreeRegistryStore::CreateKey(RegistryRoot root, const std::string& path) {
    auto levels = SplitKeyPath(path);
    if (!levels) {
        return kRegistryBadPathname;
    }
    if (!std::all_of(levels->begin(), levels->end(), IsStorableKeyName)) {
        return kRegistryInvalidParameter;
    }
    RegistryTree tree;
    if (std::int32_t status = LoadTree(root, tree); status != kRegistryOk) {
        return status;
    }
    if (!tree.CreateKey(*levels)) {
        return kRegistryOk;
    }
    return SaveTree(root, tree);
}

std::int32_t TreeRegistryStore::OpenKey(RegistryRoot root, const std::string& path,
                                        std::uint32_t /*access*/, RegistryKeyHandle& key) {
    auto levels = SplitKeyPath(path);
    if (!levels) {
        return kRegistryBadPathname;
    }
    RegistryTree tree;
    if (std::int32_t status = LoadTree(root, tree); status != kRegistryOk) {
        return status;
    }
    if (tree.FindKey(*levels) == nullptr) {
        return kRegistryFileNotFound;
    }
    key = nextHandle_++;
    open_.emplace(key, OpenKeyRecord{root, std::move(*levels)});
    return kRegistryOk;
}

std::int32_t TreeRegistryStore::LoadOpenKey(RegistryKeyHandle key, RegistryTree& tree,
                                            const OpenKeyRecord*& record) {
    auto found = open_.find(key);
    if (found == open_.end()) {
        return kRegistryInvalidHandle;
    }
    record = &found->second;
    if (std::int32_t status = LoadTree(record->Root, tree); status != kRegistryOk) {
        return status;
    }
    // Another process may have replaced the file without this key since it was opened.
    return tree.FindKey(record->Path) == nullptr ? kRegistryKeyDeleted : kRegistryOk;
}

std::int32_t TreeRegistryStore::SetDwordValue(RegistryKeyHandle key, const std::string& name,
                                              std::uint32_t value) {
    if (!IsStorableValueName(name)) {
        return kRegistryInvalidParameter;
    }
    RegistryTree tree;
    const OpenKeyRecord* record = nullptr;
    if (std::int32_t status = LoadOpenKey(key, tree, record); status != kRegistryOk) {
        return status;
    }
    RegistryValue stored{name, kRegDword, {}};
    for (int shift = 0; shift < 32; shift += 8) {
        stored.Data.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    tree.SetValue(record->Path, std::move(stored));
    return SaveTree(record->Root, tree);
}

std::int32_t TreeRegistryStore::QueryValue(RegistryKeyHandle key, const std::string& name,
                                           std::span<std::uint8_t> buffer, std::uint32_t& type,
                                           std::uint32_t& size) {
    RegistryTree tree;
    const OpenKeyRecord* record = nullptr;
    if (std::int32_t status = LoadOpenKey(key, tree, record); status != kRegistryOk) {
        return status;
    }
    const RegistryKey* found = tree.FindKey(record->Path);
    auto value = found->Values.find(FoldName(name));
    if (value == found->Values.end()) {
        return kRegistryFileNotFound;
    }
    type = value->second.Type;
    size = static_cast<std::uint32_t>(value->second.Data.size());
    if (value->second.Data.size() > buffer.size()) {
        return kRegistryMoreData;
    }
    std::copy(value->second.Data.begin(), value->second.Data.end(), buffer.begin());
    return kRegistryOk;
}

std::int32_t TreeRegistryStore::CloseKey(RegistryKeyHandle key) {
    return open_.erase(key) == 1 ? kRegistryOk : kRegistryInvalidHandle;
}

}  // namespace mt
