#include "tests/support/Win32RegistrySandbox.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "base/Utf16.h"
#include "settings/platform/win32/Win32RegistryStore.h"

namespace mt::test {
namespace {

struct Root {
    HKEY Key;
    const wchar_t* Name;
};
const Root kRoots[] = {
    {HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"},   {HKEY_CLASSES_ROOT, L"HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"},     {HKEY_USERS, L"HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, L"HKEY_CURRENT_CONFIG"},
};

HKEY SystemRoot(RegistryRoot root) {
    return kRoots[static_cast<int>(root)].Key;
}

std::wstring Wide(const std::string& utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

void Check(LSTATUS status, const char* what) {
    if (status != ERROR_SUCCESS) {
        throw std::runtime_error(std::string(what) + " failed with " + std::to_string(status));
    }
}

// Maps every root onto the key of its name below base (a key of the real HKEY_CURRENT_USER).
void MapRoots(const std::wstring& base, bool create) {
    // Every key is opened before any root is mapped: once HKEY_CURRENT_USER is, base is out of
    // reach.
    HKEY keys[std::size(kRoots)] = {};
    for (std::size_t i = 0; i < std::size(kRoots); ++i) {
        const std::wstring path = base + L"\\" + kRoots[i].Name;
        Check(create
                  ? ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, &keys[i], nullptr)
                  : ::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ALL_ACCESS, &keys[i]),
              "opening a sandbox root");
    }
    for (std::size_t i = 0; i < std::size(kRoots); ++i) {
        // The mapping keeps a handle of its own.
        Check(::RegOverridePredefKey(kRoots[i].Key, keys[i]), "mapping a root");
        ::RegCloseKey(keys[i]);
    }
}

void UnmapRoots() {
    for (const Root& root : kRoots) {
        ::RegOverridePredefKey(root.Key, nullptr);
    }
}

}  // namespace

Win32RegistrySandbox::Win32RegistrySandbox() {
    static std::atomic<int> counter{0};
    path_ = "Software\\MidiTronkel-tests\\" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    MapRoots(Wide(path_), true);
}

Win32RegistrySandbox::~Win32RegistrySandbox() {
    UnmapRoots();
    for (const std::uintptr_t key : deletedRoots_) {
        ::RegCloseKey(reinterpret_cast<HKEY>(key));
    }
    ::RegDeleteTreeW(HKEY_CURRENT_USER, Wide(path_).c_str());
    // The parent goes once the last sandbox is gone; while another one lives this fails.
    ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\MidiTronkel-tests");
}

void Win32RegistrySandbox::Join(const std::string& path) {
    MapRoots(Wide(path), false);
}

std::shared_ptr<RegistryStore> Win32RegistrySandbox::NewStore() {
    return std::make_shared<Win32RegistryStore>();
}

void Win32RegistrySandbox::PutValue(RegistryRoot root, const std::string& path,
                                    const RegistryValue& value) {
    HKEY key = nullptr;
    Check(::RegCreateKeyExW(SystemRoot(root), Wide(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
          "creating a key");
    const LSTATUS status =
        ::RegSetValueExW(key, Wide(value.Name).c_str(), 0, value.Type, value.Data.data(),
                         static_cast<DWORD>(value.Data.size()));
    ::RegCloseKey(key);
    Check(status, "storing a value");
}

void Win32RegistrySandbox::DeleteKey(RegistryRoot root, const std::string& path) {
    // Removes the key itself too.
    Check(::RegDeleteTreeW(SystemRoot(root), Wide(path).c_str()), "deleting a key");
}

void Win32RegistrySandbox::RefuseWrites() {
    // The keys to delete are made in the real HKEY_CURRENT_USER, so the mappings go first and
    // come back only once every key is made.
    UnmapRoots();
    for (const Root& root : kRoots) {
        const std::wstring path = Wide(path_) + L"\\Deleted " + root.Name;
        HKEY key = nullptr;
        Check(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              "creating a key to delete");
        deletedRoots_.push_back(reinterpret_cast<std::uintptr_t>(key));
        Check(::RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str()), "deleting a root");
    }
    for (std::size_t i = 0; i < std::size(kRoots); ++i) {
        Check(::RegOverridePredefKey(kRoots[i].Key, reinterpret_cast<HKEY>(deletedRoots_[i])),
              "mapping a deleted root");
    }
}

Win32RegistrySandbox::ProbeRun Win32RegistrySandbox::RunProbe(const std::string& probe,
                                                              const std::string& arguments) {
    std::string program = probe;
    std::replace(program.begin(), program.end(), '/', '\\');
    // cmd.exe drops the outermost pair of quotes of a command with more than two.
    const std::string command =
        "\"\"" + program + "\" --sandbox \"" + path_ + "\" " + arguments + "\"";
    ProbeRun run;
    FILE* pipe = ::_popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) {
        run.Output.append(buffer, got);
    }
    run.ExitCode = ::_pclose(pipe);
    return run;
}

}  // namespace mt::test
