#include "settings/RegistryTree.h"

#include <utility>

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

bool IsStorableValueName(std::string_view name) {
    return name.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool IsStorableKeyName(std::string_view name) {
    return !name.empty() && IsStorableValueName(name) && name.find('\\') == std::string_view::npos;
}

RegistryTree::RegistryTree() {
    keys_.emplace(KeyPath{}, RegistryKey{});
}

RegistryTree::KeyPath RegistryTree::Folded(const KeyPath& path) {
    KeyPath folded;
    folded.reserve(path.size());
    for (const std::string& level : path) {
        folded.push_back(FoldName(level));
    }
    return folded;
}

bool RegistryTree::CreateKey(const KeyPath& path) {
    bool added = false;
    KeyPath folded;
    KeyPath written;
    for (const std::string& level : path) {
        folded.push_back(FoldName(level));
        auto found = keys_.find(folded);
        if (found == keys_.end()) {
            written.push_back(level);
            keys_.emplace(folded, RegistryKey{written, {}});
            added = true;
        } else {
            // Deeper levels hang below the existing key as it is spelled, not as asked.
            written = found->second.Path;
        }
    }
    return added;
}

const RegistryKey* RegistryTree::FindKey(const KeyPath& path) const {
    auto found = keys_.find(Folded(path));
    return found == keys_.end() ? nullptr : &found->second;
}

RegistryKey* RegistryTree::FindKey(const KeyPath& path) {
    auto found = keys_.find(Folded(path));
    return found == keys_.end() ? nullptr : &found->second;
}

bool RegistryTree::SetValue(const KeyPath& path, RegistryValue value) {
    RegistryKey* key = FindKey(path);
    if (key == nullptr) {
        return false;
    }
    std::string folded = FoldName(value.Name);
    auto found = key->Values.find(folded);
    if (found != key->Values.end()) {
        value.Name = found->second.Name;
        found->second = std::move(value);
    } else {
        key->Values.emplace(std::move(folded), std::move(value));
    }
    return true;
}

}  // namespace mt
