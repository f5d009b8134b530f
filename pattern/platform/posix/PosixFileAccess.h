#pragma once

#include "pattern/FileAccess.h"

namespace mt {

// Files through the POSIX calls: a bounded read, and a replace through a temporary file beside
// the target that is flushed to the disk before it is renamed over the target.
class PosixFileAccess : public FileAccess {
  public:
    std::vector<std::uint8_t> ReadAtMost(const std::filesystem::path& file,
                                         std::size_t maxBytes) override;
    void ReplaceWith(const std::filesystem::path& file,
                     std::span<const std::uint8_t> bytes) override;
};

}  // namespace mt
