#pragma once

#include "pattern/FileAccess.h"

namespace mt {

// Files through the Windows calls: a bounded read, and a replace through a temporary file in the
// target's folder that is flushed to the disk and then moved over the target in one step. A
// failure carries the system's own text for the error ("The system cannot find the path
// specified").
class WindowsFileAccess : public FileAccess {
  public:
    std::vector<std::uint8_t> ReadAtMost(const std::filesystem::path& file,
                                         std::size_t maxBytes) override;
    void ReplaceWith(const std::filesystem::path& file,
                     std::span<const std::uint8_t> bytes) override;
};

}  // namespace mt
