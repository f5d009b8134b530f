#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace mt {

// The file system as pattern files need it. Failures throw std::runtime_error carrying the
// system's own reason ("Permission denied", "No space left on device").
class FileAccess {
  public:
    virtual ~FileAccess() = default;

    // The file's first bytes, at most `maxBytes` of them; a caller that needs to know whether
    // there is more asks for one byte beyond what it accepts.
    virtual std::vector<std::uint8_t> ReadAtMost(const std::filesystem::path& file,
                                                 std::size_t maxBytes) = 0;

    // Puts `bytes` in place of the file as one step: written to a temporary file beside it and
    // renamed over it, so that a failure at any point leaves the old file whole (and no
    // temporary behind) and a crash never leaves half a file.
    virtual void ReplaceWith(const std::filesystem::path& file,
                             std::span<const std::uint8_t> bytes) = 0;
};

// The platform's file access: POSIX calls on Linux and macOS, the Windows calls on Windows.
std::unique_ptr<FileAccess> CreatePlatformFileAccess();

}  // namespace mt
