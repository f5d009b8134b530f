#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mt {

// Registry names are compared as the registry compares them: without regard to letter case.
// Only ASCII letters are folded; other characters compare as they are.
std::string FoldName(std::string_view name);

// The levels of a key path relative to a root. Empty levels (doubled or trailing backslashes) are
// skipped, as the registry skips them; a path that starts with a backslash gives nullopt.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

// True when name can be kept as a key or value name in a registry export: no line breaks, no NUL,
// and for a key name no backslash.
bool IsStorableKeyName(std::string_view name);
bool IsStorableValueName(std::string_view name);

struct RegistryValue {
    std::string Name;  // as written
    std::uint32_t Type = 0;
    std::vector<std::uint8_t> Data;

    bool operator==(const RegistryValue&) const = default;
};

struct RegistryKey {
    std::vector<std::string> Path;                // every level, as written
    std::map<std::string, RegistryValue> Values;  // by folded name

    bool operator==(const RegistryKey&) const = default;
};

// The keys and values below one root. Keys are held by their folded path, so a lookup ignores
// case while every key and value keeps the case it was first written with; the order of the map
// is the order of a registry export (a parent before its children). The root itself is the key
// with the empty path and always exists.
class RegistryTree {
  public:
    using KeyPath = std::vector<std::string>;

    RegistryTree();

    // Adds the key and every missing level above it; true when anything was added.
    bool CreateKey(const KeyPath& path);
    const RegistryKey* FindKey(const KeyPath& path) const;
    RegistryKey* FindKey(const KeyPath& path);
    // Adds or replaces the value under an existing key; an existing value keeps its name's case.
    // Returns false when the key does not exist.
    bool SetValue(const KeyPath& path, RegistryValue value);

    const std::map<KeyPath, RegistryKey>& Keys() const { return keys_; }

    bool operator==(const RegistryTree&) const = default;

  private:
    static KeyPath Folded(const KeyPath& path);

    std::map<KeyPath, RegistryKey> keys_;
};

}  // namespace mt
