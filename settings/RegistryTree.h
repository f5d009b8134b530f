#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mt {

// The registry's own limits: a key name holds at most 255 UTF-16 units, and keys nest at most
// 512 levels below a root.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxKeyDepth = 512;

// Registry names are compared as the registry compares them: without regard to letter case.
// Only ASCII letters are folded; other characters compare as they are.
std::string FoldName(std::string_view name);

// The levels of a key path relative to a root. Empty levels (doubled or trailing backslashes) are
// skipped, as the registry skips them; a path that starts with a backslash gives nullopt.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path);

// True when text can stand in a line of a registry export: valid UTF-8 without line breaks or
// NUL. A value name is such a text; a key name must also be non-empty, hold no backslash and keep
// to kMaxKeyNameLength.
bool IsStorableText(std::string_view text);
bool IsStorableValueName(std::string_view name);
bool IsStorableKeyName(std::string_view name);

struct RegistryValue {
    std::string Name;  // as written
    std::uint32_t Type = 0;
    std::vector<std::uint8_t> Data;

    bool operator==(const RegistryValue&) const = default;
};

// One key of a tree: its own level's name and its values. Its subkeys are reached through the
// tree (RegistryTree::SubKeys), so that no key holds more than its own name however deep it lies.
struct RegistryKey {
    std::string Name;                             // this level, as first written; "" for the root
    std::map<std::string, RegistryValue> Values;  // by folded name
};

// The keys and values below one root. A lookup ignores case while every key and value keeps the
// case it was first written with. Subkeys are listed by folded name, which is the order of a
// registry export. The root is the key with the empty path and always exists.
//
// Every operation costs what its path is long, not what the tree holds, and a tree of any depth
// is copied, compared and destroyed without recursion.
class RegistryTree {
  public:
    using KeyPath = std::vector<std::string>;
    using KeyId = std::size_t;
    static constexpr KeyId kRoot = 0;

    RegistryTree();

    // Adds the key and every missing level above it; true when anything was added.
    bool CreateKey(const KeyPath& path);
    // The subkey called name of parent, added when missing (added tells which).
    KeyId AddSubKey(KeyId parent, std::string_view name, bool& added);

    std::optional<KeyId> Find(const KeyPath& path) const;
    const RegistryKey* FindKey(const KeyPath& path) const;
    const RegistryKey& Key(KeyId key) const { return nodes_[key].Key; }
    // The subkeys of key by folded name, in the order of an export.
    const std::map<std::string, KeyId>& SubKeys(KeyId key) const { return nodes_[key].SubKeys; }
    // Every level of key's path as written; empty for the root.
    KeyPath PathOf(KeyId key) const;
    std::size_t KeyCount() const { return nodes_.size(); }

    // Adds or replaces a value; an existing value keeps its name's case. True when the tree
    // changed. The path form returns false when the key does not exist.
    bool SetValue(KeyId key, RegistryValue value);
    bool SetValue(const KeyPath& path, RegistryValue value);

    // Every key, a parent before its children and siblings in the order of SubKeys.
    template <typename Visit>
    void ForEachKey(Visit visit) const {
        std::vector<KeyId> pending{kRoot};
        while (!pending.empty()) {
            KeyId key = pending.back();
            pending.pop_back();
            visit(key);
            const auto& subKeys = nodes_[key].SubKeys;
            for (auto sub = subKeys.rbegin(); sub != subKeys.rend(); ++sub) {
                pending.push_back(sub->second);
            }
        }
    }

    // The same keys with the same names and values, whatever order they were added in.
    bool operator==(const RegistryTree& other) const;

  private:
    struct Node {
        RegistryKey Key;
        KeyId Parent = kRoot;
        std::map<std::string, KeyId> SubKeys;  // by folded name
    };

    std::vector<Node> nodes_;
};

}  // namespace mt
