#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "settings/TreeRegistryStore.h"

namespace mt {

// The settings store of a program that a session manager may keep. It starts undecided: what is
// written is held in memory, nothing is read from anywhere, so that nothing of the user's own
// settings mixes with a session's. Inside a session it holds the session's settings in memory,
// taken from and given back as the text of a registry export (one root) when the session opens
// and saves, so that nothing reaches a disk unless the session asks for it. When there turns out
// to be no session, every operation goes to the user's own store from then on.
//
// Keys are opened and closed within one of the window's reads or writes; the store changes where
// it serves from only between them.
class SessionRegistryStore : public TreeRegistryStore {
  public:
    // root: the one root a session keeps (the settings component's). userStore: the user's own
    // settings, for when there is no session; may be null (nothing kept then).
    SessionRegistryStore(RegistryRoot root, std::shared_ptr<RegistryStore> userStore);

    // There is no session: the user's own store serves from now on.
    void UseUserStore();
    bool UsesUserStore() const { return usesUserStore_; }

    // The session's settings in place of everything held, from the text of a registry export of
    // the root; empty text: none. They serve from now on, also after UseUserStore (a session
    // that opens late). Throws std::runtime_error with the reason for text that cannot be read;
    // then nothing is held.
    void Load(std::string_view text);
    // Everything held under the root, as the text of a registry export.
    std::string Text() const;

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

  protected:
    std::int32_t ReadTree(RegistryRoot root, SharedTree& tree) override;
    std::int32_t ChangeTree(RegistryRoot root, const TreeChange& change) override;

  private:
    // The store that serves now: the user's, or null for the trees held here.
    RegistryStore* Forward() const { return usesUserStore_ ? userStore_.get() : nullptr; }

    RegistryRoot root_;
    std::shared_ptr<RegistryStore> userStore_;
    bool usesUserStore_ = false;
    std::array<SharedTree, 5> trees_;
};

}  // namespace mt
