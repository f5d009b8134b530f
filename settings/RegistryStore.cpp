/*
 * Holds what does not depend on a particular store: the root names, the conversion between UTF-8
 * text and REG_SZ bytes, and reading or writing one string value in a single call. The last two go
 * through the RegistryStore interface alone and close each key they open before returning.
 */
#include "settings/RegistryStore.h"

#include "base/Utf16.h"

namespace mt {

std::string_view RegistryRootName(RegistryRoot root) {
    switch (root) {
        case RegistryRoot::LocalMachine:
            return "HKEY_LOCAL_MACHINE";
        case RegistryRoot::ClassesRoot:
            return "HKEY_CLASSES_ROOT";
        case RegistryRoot::CurrentUser:
            return "HKEY_CURRENT_USER";
        case RegistryRoot::Users:
            return "HKEY_USERS";
        case RegistryRoot::CurrentConfig:
            return "HKEY_CURRENT_CONFIG";
    }
    return "";
}

std::optional<std::vector<std::uint8_t>> RegStringData(std::string_view value) {
    const std::optional<std::u16string> units = StrictUtf8ToUtf16(value);
    // Refused here because RegStringText would reject an inner NUL and strip one at the end.
    if (!units || units->find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    data.reserve(units->size() * 2 + 2);
    for (char16_t unit : *units) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    data.push_back(0);
    data.push_back(0);
    return data;
}

// Empty data gives empty text. "a" followed by two NULs gives "a", while a NUL between "a" and "b"
// gives nullopt.
std::optional<std::string> RegStringText(std::span<const std::uint8_t> data) {
    if (data.size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string units;
    for (std::size_t k = 0; k + 1 < data.size(); k += 2) {
        units.push_back(static_cast<char16_t>(data[k] | (data[k + 1] << 8)));
    }
    // Other programs may leave more than one NUL at the end, or none.
    while (!units.empty() && units.back() == u'\0') {
        units.pop_back();
    }
    if (units.find(u'\0') != std::u16string::npos) {
        return std::nullopt;
    }
    return StrictUtf16ToUtf8(units);
}

std::optional<std::string> ReadStringValue(RegistryStore& store, RegistryRoot root,
                                           const std::string& path, const std::string& name) {
    RegistryKeyHandle key = 0;
    if (store.OpenKey(root, path, kKeyAllAccess, key) != kRegistryOk) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> buffer(256);
    std::uint32_t type = kRegNone;
    std::uint32_t size = 0;
    std::int32_t status = store.QueryValue(key, name, buffer, type, size);
    // The first call has set size to the bytes needed, so one retry is enough unless the value
    // grows in between; then the status is still not kRegistryOk and the result is nullopt.
    if (status == kRegistryMoreData) {
        buffer.resize(size);
        status = store.QueryValue(key, name, buffer, type, size);
    }
    // Closed before the result is judged, so a failed query does not leave the key open.
    store.CloseKey(key);
    if (status != kRegistryOk || type != kRegSz || size > buffer.size()) {
        return std::nullopt;
    }
    return RegStringText(std::span<const std::uint8_t>(buffer.data(), size));
}

std::int32_t WriteStringValue(RegistryStore& store, RegistryRoot root, const std::string& path,
                              const std::string& name, const std::string& value) {
    // CreateKey hands back no handle and OpenKey never creates, so both are needed, in this order.
    if (const std::int32_t status = store.CreateKey(root, path); status != kRegistryOk) {
        return status;
    }
    RegistryKeyHandle key = 0;
    if (const std::int32_t status = store.OpenKey(root, path, kKeyAllAccess, key);
        status != kRegistryOk) {
        return status;
    }
    // Kept across CloseKey, whose own status is not reported.
    const std::int32_t status = store.SetStringValue(key, name, value);
    store.CloseKey(key);
    return status;
}

}  // namespace mt
