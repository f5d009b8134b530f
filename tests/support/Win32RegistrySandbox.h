#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/RegistryStore.h"
#include "settings/RegistryTree.h"

namespace mt::test {

// The system registry, walled off for one test (settings and shell tests): every predefined root
// of this process (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...) is mapped onto an empty key of its
// own below HKEY_CURRENT_USER\Software\MidiTronkel-tests\<process>-<n>, so a test neither sees
// nor changes the real settings of the machine, and the key goes with everything in it at the
// end. Only for the process that makes it; a second process joins it through Join.
class Win32RegistrySandbox {
  public:
    static constexpr const char* kName = "Win32Registry";

    Win32RegistrySandbox();
    ~Win32RegistrySandbox();
    Win32RegistrySandbox(const Win32RegistrySandbox&) = delete;
    Win32RegistrySandbox& operator=(const Win32RegistrySandbox&) = delete;

    // Maps this process's roots onto the sandbox at path (below the real HKEY_CURRENT_USER), as
    // the sandbox's own process has them. For a second process; nothing is removed at its end.
    static void Join(const std::string& path);

    // A new store object, as a new start of the program would make.
    std::shared_ptr<RegistryStore> NewStore();
    // Puts a value of any type in place, creating its key, as another program could.
    void PutValue(RegistryRoot root, const std::string& path, const RegistryValue& value);
    // Removes the key with everything below it, as another program could.
    void DeleteKey(RegistryRoot root, const std::string& path);
    // From now on the registry refuses to create keys or store values: each root is a key that
    // has been deleted.
    void RefuseWrites();

    struct ProbeRun {
        int ExitCode = -1;
        std::string Output;
    };
    // Runs the settings probe program with arguments in the sandbox.
    ProbeRun RunProbe(const std::string& probe, const std::string& arguments);

  private:
    std::string path_;
    std::vector<std::uintptr_t> deletedRoots_;
};

}  // namespace mt::test
