#include "settings/platform/win32/Win32RegistryStore.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/Utf16.h"
#include "settings/RegistryTree.h"

namespace mt {

// The store's codes are the system's; these are the ones its callers test for.
static_assert(kRegistryOk == ERROR_SUCCESS);
static_assert(kRegistryFileNotFound == ERROR_FILE_NOT_FOUND);
static_assert(kRegistryAccessDenied == ERROR_ACCESS_DENIED);
static_assert(kRegistryInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(kRegistryInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(kRegistryBadPathname == ERROR_BAD_PATHNAME);
static_assert(kRegistryMoreData == ERROR_MORE_DATA);
static_assert(kRegistryKeyDeleted == ERROR_KEY_DELETED);
static_assert(kRegSz == REG_SZ && kRegExpandSz == REG_EXPAND_SZ && kRegBinary == REG_BINARY &&
              kRegDword == REG_DWORD);
static_assert(kKeyAllAccess == KEY_ALL_ACCESS);
static_assert(sizeof(RegistryKeyHandle) >= sizeof(HKEY));

namespace {

HKEY SystemRoot(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::LocalMachine:
            return HKEY_LOCAL_MACHINE;
        case RegistryRoot::ClassesRoot:
            return HKEY_CLASSES_ROOT;
        case RegistryRoot::CurrentUser:
            return HKEY_CURRENT_USER;
        case RegistryRoot::Users:
            return HKEY_USERS;
        case RegistryRoot::CurrentConfig:
            return HKEY_CURRENT_CONFIG;
    }
    return nullptr;
}

HKEY SystemKey(RegistryKeyHandle key) {
    return reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(key));
}

// A UTF-8 name as the system takes it; nullopt for a name with a NUL, which the system would
// cut short and so reach another value than the one asked for.
std::optional<std::wstring> Wide(const std::string& utf8) {
    if (utf8.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::u16string units = Utf8ToUtf16(utf8);
    return std::wstring(units.begin(), units.end());
}

// The path as the system takes it: levels joined by single backslashes, the empty and doubled
// levels the store's callers may pass dropped as the other stores drop them.
std::optional<std::wstring> WidePath(const std::string& path, std::int32_t& status) {
    const auto levels = SplitKeyPath(path);
    if (!levels) {
        status = kRegistryBadPathname;
        return std::nullopt;
    }
    std::string joined;
    for (const std::string& level : *levels) {
        joined += joined.empty() ? level : "\\" + level;
    }
    auto wide = Wide(joined);
    if (!wide) {
        status = kRegistryInvalidParameter;
    }
    return wide;
}

}  // namespace

std::int32_t Win32RegistryStore::CreateKey(RegistryRoot root, const std::string& path) {
    std::int32_t status = kRegistryOk;
    const auto widePath = WidePath(path, status);
    if (!widePath) {
        return status;
    }
    HKEY created = nullptr;
    status = ::RegCreateKeyExW(SystemRoot(root), widePath->c_str(), 0, nullptr,
                               REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &created, nullptr);
    if (status == ERROR_SUCCESS) {
        ::RegCloseKey(created);
    }
    return status;
}

std::int32_t Win32RegistryStore::OpenKey(RegistryRoot root, const std::string& path,
                                         std::uint32_t access, RegistryKeyHandle& key) {
    std::int32_t status = kRegistryOk;
    const auto widePath = WidePath(path, status);
    if (!widePath) {
        return status;
    }
    HKEY opened = nullptr;
    status = ::RegOpenKeyExW(SystemRoot(root), widePath->c_str(), 0, access, &opened);
    if (status == ERROR_SUCCESS) {
        key = reinterpret_cast<std::uintptr_t>(opened);
    }
    return status;
}

std::int32_t Win32RegistryStore::SetDwordValue(RegistryKeyHandle key, const std::string& name,
                                               std::uint32_t value) {
    const auto wideName = Wide(name);
    if (!wideName) {
        return kRegistryInvalidParameter;
    }
    // REG_DWORD is little-endian, as the machine is.
    const DWORD data = value;
    return ::RegSetValueExW(SystemKey(key), wideName->c_str(), 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&data), sizeof data);
}

std::int32_t Win32RegistryStore::SetStringValue(RegistryKeyHandle key, const std::string& name,
                                                const std::string& value) {
    const auto wideName = Wide(name);
    const std::optional<std::vector<std::uint8_t>> data = RegStringData(value);
    if (!wideName || !data) {
        return kRegistryInvalidParameter;
    }
    return ::RegSetValueExW(SystemKey(key), wideName->c_str(), 0, REG_SZ, data->data(),
                            static_cast<DWORD>(data->size()));
}

std::int32_t Win32RegistryStore::QueryValue(RegistryKeyHandle key, const std::string& name,
                                            std::span<std::uint8_t> buffer, std::uint32_t& type,
                                            std::uint32_t& size) {
    const auto wideName = Wide(name);
    if (!wideName) {
        return kRegistryInvalidParameter;
    }
    // The system leaves the buffer undefined when the data does not fit, and asks only for the
    // size when it gets no buffer at all; a buffer of our own keeps the caller's untouched then.
    std::vector<BYTE> data(buffer.size() + 1);
    DWORD systemType = REG_NONE;
    DWORD systemSize = static_cast<DWORD>(buffer.size());
    const LSTATUS status = ::RegQueryValueExW(SystemKey(key), wideName->c_str(), nullptr,
                                              &systemType, data.data(), &systemSize);
    if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        type = systemType;
        size = systemSize;
    }
    if (status == ERROR_SUCCESS) {
        std::copy_n(data.begin(), std::min<std::size_t>(systemSize, buffer.size()), buffer.begin());
    }
    return status;
}

std::int32_t Win32RegistryStore::CloseKey(RegistryKeyHandle key) {
    return ::RegCloseKey(SystemKey(key));
}

}  // namespace mt
