#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mt {

// The five predefined roots a registry store knows.
enum class RegistryRoot : std::uint8_t {
    LocalMachine,
    ClassesRoot,
    CurrentUser,
    Users,
    CurrentConfig
};

// "HKEY_LOCAL_MACHINE" and so on: how a registry export names the root.
std::string_view RegistryRootName(RegistryRoot root);

// An open key of a store; 0 is never a key.
using RegistryKeyHandle = std::uint64_t;

// Status codes are the system's own numbers, so the Windows store can pass its results through
// unchanged and every store reports a refusal the same way.
inline constexpr std::int32_t kRegistryOk = 0;
inline constexpr std::int32_t kRegistryFileNotFound = 2;
inline constexpr std::int32_t kRegistryPathNotFound = 3;
inline constexpr std::int32_t kRegistryAccessDenied = 5;
inline constexpr std::int32_t kRegistryInvalidHandle = 6;
inline constexpr std::int32_t kRegistryWriteFault = 29;
inline constexpr std::int32_t kRegistryLockViolation = 33;
inline constexpr std::int32_t kRegistryInvalidParameter = 87;
inline constexpr std::int32_t kRegistryDiskFull = 112;
inline constexpr std::int32_t kRegistryBadPathname = 161;
inline constexpr std::int32_t kRegistryMoreData = 234;
inline constexpr std::int32_t kRegistryBadDatabase = 1009;
inline constexpr std::int32_t kRegistryKeyDeleted = 1018;

// Value types, numbered as the registry numbers them.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// The access right a key is opened with when nothing else is asked for.
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

// The registry as the settings wrapper needs it. Key paths are relative to the root, levels
// separated by backslashes, names in UTF-8; a path starting with a backslash is refused with
// kRegistryBadPathname, empty levels and a trailing backslash are ignored. Every operation returns
// kRegistryOk or a status code and never throws for a refusal (only for lack of memory).
class RegistryStore {
  public:
    virtual ~RegistryStore() = default;

    // Creates the key together with every missing level above it; an existing key is success.
    virtual std::int32_t CreateKey(RegistryRoot root, const std::string& path) = 0;
    // Opens an existing key; never creates one. A missing key gives kRegistryFileNotFound.
    virtual std::int32_t OpenKey(RegistryRoot root, const std::string& path, std::uint32_t access,
                                 RegistryKeyHandle& key) = 0;
    // Stores a 4-byte REG_DWORD under the open key.
    virtual std::int32_t SetDwordValue(RegistryKeyHandle key, const std::string& name,
                                       std::uint32_t value) = 0;
    // Stores a REG_SZ under the open key: value (UTF-8) as UTF-16 with its closing NUL. A value
    // that is not valid UTF-8 or holds a NUL, which no REG_SZ reader could give back whole, is
    // refused with kRegistryInvalidParameter.
    virtual std::int32_t SetStringValue(RegistryKeyHandle key, const std::string& name,
                                        const std::string& value) = 0;
    // Copies the value's data into buffer. type and size are set whenever the value exists (size:
    // the bytes it needs); when the data does not fit, the result is kRegistryMoreData and nothing
    // is copied. A missing value gives kRegistryFileNotFound.
    virtual std::int32_t QueryValue(RegistryKeyHandle key, const std::string& name,
                                    std::span<std::uint8_t> buffer, std::uint32_t& type,
                                    std::uint32_t& size) = 0;
    virtual std::int32_t CloseKey(RegistryKeyHandle key) = 0;
};

// A REG_SZ's data as the store keeps it: UTF-16LE units and a closing NUL; nullopt for text that
// is not valid UTF-8 or holds a NUL.
std::optional<std::vector<std::uint8_t>> RegStringData(std::string_view value);
// The text of a REG_SZ's data (UTF-8), without the closing NUL(s); nullopt when the data is not
// UTF-16 text.
std::optional<std::string> RegStringText(std::span<const std::uint8_t> data);

// A string value of a key, read with its own open and close: nullopt when the key or value is
// missing, the store refuses, or the value is not a REG_SZ holding text.
std::optional<std::string> ReadStringValue(RegistryStore& store, RegistryRoot root,
                                           const std::string& path, const std::string& name);
// Writes a string value, creating the key with every missing level; kRegistryOk or the store's
// refusal.
std::int32_t WriteStringValue(RegistryStore& store, RegistryRoot root, const std::string& path,
                              const std::string& name, const std::string& value);

}  // namespace mt
