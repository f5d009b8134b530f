#include "settings/TreeRegistryStore.h"

#include <algorithm>

namespace mt {

std::int32_t TreeRegistryStore::CreateKey(RegistryRoot root, const std::string& path) {
    auto levels = SplitKeyPath(path);
    if (!levels) {
        return kRegistryBadPathname;
    }
    if (levels->size() > kMaxKeyDepth ||
        !std::all_of(levels->begin(), levels->end(), IsStorableKeyName)) {
        return kRegistryInvalidParameter;
    }
    SharedTree current;
    if (std::int32_t status = ReadTree(root, current); status != kRegistryOk) {
        return status;
    }
    // The usual case, a key that is there already, needs no change and so no writer's lock.
    if (current->Find(*levels)) {
        return kRegistryOk;
    }
    return ChangeTree(root, [&](RegistryTree& tree, bool& changed) {
        changed = tree.CreateKey(*levels);
        return kRegistryOk;
    });
}

std::int32_t TreeRegistryStore::OpenKey(RegistryRoot root, const std::string& path,
                                        std::uint32_t /*access*/, RegistryKeyHandle& key) {
    auto levels = SplitKeyPath(path);
    if (!levels) {
        return kRegistryBadPathname;
    }
    SharedTree current;
    if (std::int32_t status = ReadTree(root, current); status != kRegistryOk) {
        return status;
    }
    if (!current->Find(*levels)) {
        return kRegistryFileNotFound;
    }
    key = nextHandle_++;
    open_.emplace(key, OpenKeyRecord{root, std::move(*levels)});
    return kRegistryOk;
}

std::int32_t TreeRegistryStore::SetDwordValue(RegistryKeyHandle key, const std::string& name,
                                              std::uint32_t value) {
    if (!IsStorableValueName(name)) {
        return kRegistryInvalidParameter;
    }
    RegistryValue stored{name, kRegDword, {}};
    for (int shift = 0; shift < 32; shift += 8) {
        stored.Data.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return StoreValue(key, std::move(stored));
}

std::int32_t TreeRegistryStore::SetStringValue(RegistryKeyHandle key, const std::string& name,
                                               const std::string& value) {
    if (!IsStorableValueName(name)) {
        return kRegistryInvalidParameter;
    }
    std::optional<std::vector<std::uint8_t>> data = RegStringData(value);
    if (!data) {
        return kRegistryInvalidParameter;
    }
    return StoreValue(key, RegistryValue{name, kRegSz, std::move(*data)});
}

std::int32_t TreeRegistryStore::StoreValue(RegistryKeyHandle key, RegistryValue value) {
    auto found = open_.find(key);
    if (found == open_.end()) {
        return kRegistryInvalidHandle;
    }
    const OpenKeyRecord& record = found->second;
    return ChangeTree(record.Root, [&](RegistryTree& tree, bool& changed) {
        // Another process may have replaced the file without this key since it was opened.
        auto id = tree.Find(record.Path);
        if (!id) {
            return kRegistryKeyDeleted;
        }
        changed = tree.SetValue(*id, std::move(value));
        return kRegistryOk;
    });
}

std::int32_t TreeRegistryStore::QueryValue(RegistryKeyHandle key, const std::string& name,
                                           std::span<std::uint8_t> buffer, std::uint32_t& type,
                                           std::uint32_t& size) {
    auto found = open_.find(key);
    if (found == open_.end()) {
        return kRegistryInvalidHandle;
    }
    SharedTree current;
    if (std::int32_t status = ReadTree(found->second.Root, current); status != kRegistryOk) {
        return status;
    }
    const RegistryKey* opened = current->FindKey(found->second.Path);
    if (opened == nullptr) {
        return kRegistryKeyDeleted;
    }
    auto value = opened->Values.find(FoldName(name));
    if (value == opened->Values.end()) {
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
