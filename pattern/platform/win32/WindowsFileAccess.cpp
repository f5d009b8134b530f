#include "pattern/platform/win32/WindowsFileAccess.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "base/Utf16.h"

namespace mt {
namespace {

// The system's text for the error, without the line break and the full stop it ends with: the
// caller puts the text inside a sentence of its own.
std::string SystemText(DWORD error) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::u16string units;
    if (length > 0 && text != nullptr) {
        units.assign(text, text + length);
    }
    ::LocalFree(text);
    while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n' ||
                              units.back() == u' ' || units.back() == u'.')) {
        units.pop_back();
    }
    if (units.empty()) {
        return "Windows error " + std::to_string(error);
    }
    return Utf16ToUtf8(units);
}

[[noreturn]] void ThrowLastError() {
    throw std::runtime_error(SystemText(::GetLastError()));
}

// Owns a file handle so that every early exit closes it.
class FileHandle {
  public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            ::CloseHandle(handle_);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    // Closes now and reports whether the close itself succeeded.
    bool Close() {
        const BOOL closed = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != FALSE;
    }

  private:
    HANDLE handle_;
};

void WriteAll(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
            ThrowLastError();
        }
        bytes = bytes.subspan(written);
    }
}

}  // namespace

std::vector<std::uint8_t> WindowsFileAccess::ReadAtMost(const std::filesystem::path& file,
                                                        std::size_t maxBytes) {
    FileHandle handle(::CreateFileW(file.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (handle.get() == INVALID_HANDLE_VALUE) {
        ThrowLastError();
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[16384];
    while (bytes.size() < maxBytes) {
        const DWORD wanted = static_cast<DWORD>(std::min(sizeof buffer, maxBytes - bytes.size()));
        DWORD got = 0;
        if (!::ReadFile(handle.get(), buffer, wanted, &got, nullptr)) {
            ThrowLastError();
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

void WindowsFileAccess::ReplaceWith(const std::filesystem::path& file,
                                    std::span<const std::uint8_t> bytes) {
    // The user marked the file as not to be changed. Windows' move refuses to replace it; some
    // file systems under it (Wine's) would not, so it is asked here.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        throw std::runtime_error(SystemText(ERROR_ACCESS_DENIED));
    }
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    // Makes a new empty file of a name no other file in the folder has.
    wchar_t temporary[MAX_PATH] = {};
    if (::GetTempFileNameW(folder.c_str(), L"mt", 0, temporary) == 0) {
        ThrowLastError();
    }
    try {
        FileHandle handle(::CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
        if (handle.get() == INVALID_HANDLE_VALUE) {
            ThrowLastError();
        }
        WriteAll(handle.get(), bytes);
        if (!::FlushFileBuffers(handle.get()) || !handle.Close()) {
            ThrowLastError();
        }
        // A folder of that name refuses the move; the old file stays.
        if (!::MoveFileExW(temporary, file.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            ThrowLastError();
        }
    } catch (...) {
        ::DeleteFileW(temporary);
        throw;
    }
}

std::unique_ptr<FileAccess> CreatePlatformFileAccess() {
    return std::make_unique<WindowsFileAccess>();
}

}  // namespace mt
