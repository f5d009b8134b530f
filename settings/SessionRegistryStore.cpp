#include "settings/SessionRegistryStore.h"

#include <stdexcept>
#include <utility>

#include "settings/RegFile.h"

namespace mt {

SessionRegistryStore::SessionRegistryStore(RegistryRoot root,
                                           std::shared_ptr<RegistryStore> userStore)
    : root_(root), userStore_(std::move(userStore)) {
    for (SharedTree& tree : trees_) {
        tree = std::make_shared<const RegistryTree>();
    }
}

void SessionRegistryStore::UseUserStore() {
    usesUserStore_ = true;
}

void SessionRegistryStore::Load(std::string_view text) {
    usesUserStore_ = false;
    for (SharedTree& tree : trees_) {
        tree = std::make_shared<const RegistryTree>();
    }
    if (text.empty()) {
        return;
    }
    std::string why;
    std::optional<RegistryTree> parsed = ParseRegFile(text, root_, &why);
    if (!parsed) {
        throw std::runtime_error(why);
    }
    trees_[static_cast<std::size_t>(root_)] =
        std::make_shared<const RegistryTree>(std::move(*parsed));
}

std::string SessionRegistryStore::Text() const {
    return FormatRegFile(*trees_[static_cast<std::size_t>(root_)], root_);
}

std::int32_t SessionRegistryStore::CreateKey(RegistryRoot root, const std::string& path) {
    if (RegistryStore* store = Forward()) {
        return store->CreateKey(root, path);
    }
    return usesUserStore_ ? kRegistryAccessDenied : TreeRegistryStore::CreateKey(root, path);
}

std::int32_t SessionRegistryStore::OpenKey(RegistryRoot root, const std::string& path,
                                           std::uint32_t access, RegistryKeyHandle& key) {
    if (RegistryStore* store = Forward()) {
        return store->OpenKey(root, path, access, key);
    }
    return usesUserStore_ ? kRegistryAccessDenied
                          : TreeRegistryStore::OpenKey(root, path, access, key);
}

std::int32_t SessionRegistryStore::SetDwordValue(RegistryKeyHandle key, const std::string& name,
                                                 std::uint32_t value) {
    if (RegistryStore* store = Forward()) {
        return store->SetDwordValue(key, name, value);
    }
    return usesUserStore_ ? kRegistryInvalidHandle
                          : TreeRegistryStore::SetDwordValue(key, name, value);
}

std::int32_t SessionRegistryStore::SetStringValue(RegistryKeyHandle key, const std::string& name,
                                                  const std::string& value) {
    if (RegistryStore* store = Forward()) {
        return store->SetStringValue(key, name, value);
    }
    return usesUserStore_ ? kRegistryInvalidHandle
                          : TreeRegistryStore::SetStringValue(key, name, value);
}

std::int32_t SessionRegistryStore::QueryValue(RegistryKeyHandle key, const std::string& name,
                                              std::span<std::uint8_t> buffer, std::uint32_t& type,
                                              std::uint32_t& size) {
    if (RegistryStore* store = Forward()) {
        return store->QueryValue(key, name, buffer, type, size);
    }
    return usesUserStore_ ? kRegistryInvalidHandle
                          : TreeRegistryStore::QueryValue(key, name, buffer, type, size);
}

std::int32_t SessionRegistryStore::CloseKey(RegistryKeyHandle key) {
    if (RegistryStore* store = Forward()) {
        return store->CloseKey(key);
    }
    return usesUserStore_ ? kRegistryInvalidHandle : TreeRegistryStore::CloseKey(key);
}

std::int32_t SessionRegistryStore::ReadTree(RegistryRoot root, SharedTree& tree) {
    tree = trees_[static_cast<std::size_t>(root)];
    return kRegistryOk;
}

std::int32_t SessionRegistryStore::ChangeTree(RegistryRoot root, const TreeChange& change) {
    auto tree = std::make_shared<RegistryTree>(*trees_[static_cast<std::size_t>(root)]);
    bool changed = false;
    if (std::int32_t status = change(*tree, changed); status != kRegistryOk) {
        return status;
    }
    if (changed) {
        trees_[static_cast<std::size_t>(root)] = std::move(tree);
    }
    return kRegistryOk;
}

}  // namespace mt
