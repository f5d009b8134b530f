#include "settings/RegistryTree.h"

#include <algorithm>
#include <utility>

#include "base/Utf16.h"

namespace mt {

std::string FoldName(std::string_view name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return folded;
}

std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
    if (!path.empty() && path.front() == '\\') {
        return std::nullopt;
    }
    std::vector<std::string> levels;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (end > start) {
            levels.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return levels;
}

bool IsStorableText(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
           StrictUtf8ToUtf16(text).has_value();
}

bool IsStorableValueName(std::string_view name) {
    return IsStorableText(name);
}

bool IsStorableKeyName(std::string_view name) {
    if (name.empty() || name.find('\\') != std::string_view::npos ||
        name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return false;
    }
    // The registry counts a name's length in UTF-16 units.
    std::optional<std::u16string> units = StrictUtf8ToUtf16(name);
    return units && units->size() <= kMaxKeyNameLength;
}

RegistryTree::RegistryTree() : nodes_(1) {}

RegistryTree::KeyId RegistryTree::AddSubKey(KeyId parent, std::string_view name, bool& added) {
    std::string folded = FoldName(name);
    auto found = nodes_[parent].SubKeys.find(folded);
    if (found != nodes_[parent].SubKeys.end()) {
        added = false;
        return found->second;
    }
    const KeyId key = nodes_.size();
    nodes_.push_back(Node{RegistryKey{std::string(name), {}}, parent, {}});
    nodes_[parent].SubKeys.emplace(std::move(folded), key);
    added = true;
    return key;
}

bool RegistryTree::CreateKey(const KeyPath& path) {
    bool anyAdded = false;
    KeyId key = kRoot;
    for (const std::string& level : path) {
        bool added = false;
        key = AddSubKey(key, level, added);
        anyAdded = anyAdded || added;
    }
    return anyAdded;
}

std::optional<RegistryTree::KeyId> RegistryTree::Find(const KeyPath& path) const {
    KeyId key = kRoot;
    for (const std::string& level : path) {
        auto found = nodes_[key].SubKeys.find(FoldName(level));
        if (found == nodes_[key].SubKeys.end()) {
            return std::nullopt;
        }
        key = found->second;
    }
    return key;
}

const RegistryKey* RegistryTree::FindKey(const KeyPath& path) const {
    std::optional<KeyId> key = Find(path);
    return key ? &nodes_[*key].Key : nullptr;
}

RegistryTree::KeyPath RegistryTree::PathOf(KeyId key) const {
    KeyPath path;
    for (; key != kRoot; key = nodes_[key].Parent) {
        path.push_back(nodes_[key].Key.Name);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

bool RegistryTree::SetValue(KeyId key, RegistryValue value) {
    auto& values = nodes_[key].Key.Values;
    std::string folded = FoldName(value.Name);
    auto found = values.find(folded);
    if (found == values.end()) {
        values.emplace(std::move(folded), std::move(value));
        return true;
    }
    if (found->second.Type == value.Type && found->second.Data == value.Data) {
        return false;
    }
    found->second.Type = value.Type;
    found->second.Data = std::move(value.Data);
    return true;
}

bool RegistryTree::SetValue(const KeyPath& path, RegistryValue value) {
    std::optional<KeyId> key = Find(path);
    return key && SetValue(*key, std::move(value));
}

bool RegistryTree::operator==(const RegistryTree& other) const {
    std::vector<std::pair<KeyId, KeyId>> pending{{kRoot, kRoot}};
    while (!pending.empty()) {
        auto [mine, theirs] = pending.back();
        pending.pop_back();
        const Node& a = nodes_[mine];
        const Node& b = other.nodes_[theirs];
        if (a.Key.Name != b.Key.Name || a.Key.Values != b.Key.Values ||
            a.SubKeys.size() != b.SubKeys.size()) {
            return false;
        }
        for (auto i = a.SubKeys.begin(), j = b.SubKeys.begin(); i != a.SubKeys.end(); ++i, ++j) {
            if (i->first != j->first) {
                return false;
            }
            pending.emplace_back(i->second, j->second);
        }
    }
    return true;
}

}  // namespace mt
