#include "settings/DefaultRegistryStore.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/FileRegistryStore.h"

namespace mt {
namespace {

// The home folder from the user database, for a process started without HOME.
std::string HomeFromUserDatabase() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return {};
    }
    return found->pw_dir;
}

}  // namespace

std::unique_ptr<RegistryStore> CreateDefaultRegistryStore() {
    const char* home = std::getenv("HOME");
    std::string fallback;
    if (home == nullptr || home[0] == '\0') {
        fallback = HomeFromUserDatabase();
        home = fallback.c_str();
    }
    // The program has no window of its own for this: a settings file it had to set aside is
    // named on standard error, where a user who starts it from a terminal sees it.
    return std::make_unique<FileRegistryStore>(
        RegistryFolderFor(std::getenv("XDG_CONFIG_HOME"), home), [](const std::string& text) {
            std::fprintf(stderr, "MidiTronkel: %s\n", text.c_str());
            std::fflush(stderr);
        });
}

}  // namespace mt
