#pragma once

#include <filesystem>

#include "settings/TreeRegistryStore.h"

namespace mt {

// The registry of a system that has none: one file per root, "HKEY_LOCAL_MACHINE.reg" and so on,
// in the text format of a registry export, in one folder of the user's own. Every root, the local
// machine's included, is kept per user, so no rights beyond the user's are needed.
//
// Every operation reads the file afresh, so two processes see each other's settings, and every
// change rewrites it atomically: a temporary file in the same folder, flushed to disk, renamed
// over the old one. A crash or a full disk leaves the old file as it was. A file that cannot be
// parsed is renamed aside ("<root>.reg.damaged", then "<root>.reg.damaged-2" and so on) and the
// root starts empty; when it cannot be renamed aside, writes to that root are refused rather than
// overwrite it. The folder is made, for the user alone, on the first write.
class FileRegistryStore : public TreeRegistryStore {
  public:
    explicit FileRegistryStore(std::filesystem::path folder);

    const std::filesystem::path& Folder() const { return folder_; }
    std::filesystem::path FileOf(RegistryRoot root) const;

  protected:
    std::int32_t LoadTree(RegistryRoot root, RegistryTree& tree) override;
    std::int32_t SaveTree(RegistryRoot root, const RegistryTree& tree) override;

  private:
    std::filesystem::path folder_;
};

// The folder of the per-user store: "$XDG_CONFIG_HOME/MidiTronkel" when that variable holds an
// absolute path, else "<home>/.config/MidiTronkel"; empty when no home is known either. Takes the
// variables' values (null when unset) so that it can be checked without touching the environment.
std::filesystem::path RegistryFolderFor(const char* xdgConfigHome, const char* home);

}  // namespace mt
