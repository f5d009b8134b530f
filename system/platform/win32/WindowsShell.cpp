/*
 * Reads the command registered for http addresses from the registry and starts programs through
 * the Windows shell. Text changes form at this boundary: registry data arrives as raw UTF-16 bytes
 * and leaves as UTF-8, while program and parameters arrive as UTF-8 and are widened for the
 * wide-character calls. The lookup and the start share no state, so neither depends on the other
 * having run.
 */
#include "system/platform/win32/WindowsShell.h"

#include <windows.h>
// After <windows.h>, which it needs.
#include <shellapi.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/Utf16.h"

namespace mt {
namespace {

std::wstring Wide(const std::string& utf8) {
    const std::u16string units = Utf8ToUtf16(utf8);
    // wchar_t is 16 bits on Windows, so the units go over one by one and surrogate pairs stay
    // intact.
    return std::wstring(units.begin(), units.end());
}

// Owns one registry key, so that the early returns and the throw in the lookup all close it; a key
// never opened stays null and is skipped.
class KeyHandle {
  public:
    KeyHandle() = default;
    ~KeyHandle() {
        if (key_ != nullptr) {
            ::RegCloseKey(key_);
        }
    }
    KeyHandle(const KeyHandle&) = delete;
    KeyHandle& operator=(const KeyHandle&) = delete;

    HKEY* Address() { return &key_; }
    HKEY Get() const { return key_; }

  private:
    HKEY key_ = nullptr;
};

}  // namespace

std::optional<std::string> WindowsShell::RegisteredHttpCommand() {
    KeyHandle key;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, L"http\\shell\\open\\command", 0, KEY_QUERY_VALUE,
                        key.Address()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    // With no buffer the call only reports the type and the size, which is in bytes.
    if (::RegQueryValueExW(key.Get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (size == 0) {
        return std::string();
    }
    // Room for a NUL the stored text may lack; the value may grow between the two calls.
    std::vector<BYTE> data;
    LSTATUS status = ERROR_MORE_DATA;
    while (status == ERROR_MORE_DATA) {
        // On ERROR_MORE_DATA the call has put the size now needed into size, so the next round
        // allocates enough. The two extra bytes are not offered to the call and stay zero.
        data.assign(size + sizeof(WCHAR), 0);
        status = ::RegQueryValueExW(key.Get(), nullptr, nullptr, &type, data.data(), &size);
    }
    if (status != ERROR_SUCCESS) {
        return std::nullopt;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        throw ShellLookupError::InvalidDataType("");
    }
    // An odd last byte is dropped: 7 bytes make 3 units.
    std::u16string text(size / sizeof(char16_t), u'\0');
    std::copy_n(data.begin(), text.size() * sizeof(char16_t),
                reinterpret_cast<unsigned char*>(text.data()));
    // Without a NUL, find gives npos and min keeps the full length; "ab", NUL, "c" is cut to 2
    // units.
    text.resize(std::min(text.size(), text.find(u'\0')));
    return Utf16ToUtf8(text);
}

bool WindowsShell::ExecuteProgram(const std::string& program, const std::string& parameters) {
    const std::wstring file = Wide(program);
    const std::wstring arguments = Wide(parameters);
    const HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", file.c_str(), arguments.c_str(), nullptr, SW_SHOW);
    // Values above 32 mean success; the rest are error numbers.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

std::unique_ptr<Shell> CreatePlatformShell() {
    return std::make_unique<WindowsShell>();
}

}  // namespace mt
