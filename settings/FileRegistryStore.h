#pragma once

#include <sys/types.h>

#include <array>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "settings/TreeRegistryStore.h"

struct stat;

namespace mt {

// The registry of a system that has none: one file per root, "HKEY_LOCAL_MACHINE.reg" and so on,
// in the text format of a registry export, in one folder of the user's own. Every root, the local
// machine's included, is kept per user, so no rights beyond the user's are needed.
//
// Reading. Only a regular file is read, and its type is checked without waiting on it, so a FIFO
// or a device in its place never blocks; anything else is refused and never replaced. A parsed
// file is kept while its identity (device and inode), size and modification time stay the same,
// so reads cost a stat() each and another process's change is seen at the next operation. A file
// that cannot be parsed, or one over kMaxFileSize (the program stores a few integers), is renamed
// aside unread ("<root>.reg.damaged", then "<root>.reg.damaged-2" and so on) and the root starts
// empty; when it cannot be renamed aside, writes to that root are refused rather than overwrite
// it. Each time a file is refused, the notice says once which file and why.
//
// Writing. Each change is one read-modify-write under an exclusive lock (flock on
// "<root>.reg.lock" beside the file), so two running programs never lose each other's changes. The
// new text goes to a temporary file beside the file, is flushed to disk and renamed over the old
// one: a crash or a full disk leaves the old file as it was. A settings file that is a symbolic
// link is written through the link: the temporary file goes beside the link's final target and
// replaces it, and the link stays. A file without any write permission in its mode (0444, say) is
// not written, for root as for anyone; a rewrite keeps the file's mode and owner. The folder is
// made, for the user alone, on the first write.
class FileRegistryStore : public TreeRegistryStore {
  public:
    static constexpr std::size_t kMaxFileSize = std::size_t{1} << 20;

    // notice receives one line of text, without a line end, for a person to read; null: silence.
    using Notice = std::function<void(const std::string& text)>;

    explicit FileRegistryStore(std::filesystem::path folder, Notice notice = nullptr);

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path FileOf(RegistryRoot root) const;
    std::filesystem::path LockFileOf(RegistryRoot root) const;

    // How many times a file's text has been parsed, for tests and measurements.
    std::size_t ParseCount() const { return parseCount_; }

  protected:
    std::int32_t ReadTree(RegistryRoot root, SharedTree& tree) override;
    std::int32_t ChangeTree(RegistryRoot root, const TreeChange& change) override;

  private:
    // What tells a file apart from the one read before.
    struct FileIdentity {
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = 0;
        std::timespec Modified{};

        bool operator==(const FileIdentity& other) const;
    };

    // What the last read of a root's file found: a tree, or a refusal that stands while the
    // file stays the same.
    struct Known {
        bool Valid = false;
        FileIdentity Identity;
        std::int32_t Status = kRegistryOk;
        SharedTree Tree;
    };

    std::int32_t Refuse(RegistryRoot root, const FileIdentity& identity, std::int32_t status,
                        const std::string& notice);
    std::int32_t KeepAside(RegistryRoot root, const FileIdentity& identity,
                           const std::string& reason, SharedTree& tree);
    std::int32_t Save(RegistryRoot root, RegistryTree tree);
    static FileIdentity IdentityOf(const struct stat& info);
    void Say(RegistryRoot root, const std::string& text);

    std::filesystem::path folder_;
    Notice notice_;
    std::array<Known, 5> known_;
    std::array<std::string, 5> lastNotice_;
    SharedTree empty_;
    std::size_t parseCount_ = 0;
};

// The folder of the per-user store: "$XDG_CONFIG_HOME/MidiTronkel" when that variable holds an
// absolute path, else "<home>/.config/MidiTronkel"; empty when no home is known either. Takes the
// variables' values (null when unset) so that it can be checked without touching the environment.
std::filesystem::path RegistryFolderFor(const char* xdgConfigHome, const char* home);

}  // namespace mt
