#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/RegFile.h"

namespace mt::test {

// What must hold for any input text: reading never fails other than by refusing, and whatever is
// read can be written and read back unchanged, with the writing stable. Returns "" when all holds,
// else what went wrong. Shared by the bounded random test and the libFuzzer target.
inline std::string CheckRegFileRoundTrip(std::string_view text, RegistryRoot root,
                                         bool* parsed = nullptr) {
    std::optional<RegistryTree> tree = ParseRegFile(text, root);
    if (parsed != nullptr) {
        *parsed = tree.has_value();
    }
    if (!tree) {
        return {};
    }
    const std::string written = FormatRegFile(*tree, root);
    std::optional<RegistryTree> again = ParseRegFile(written, root);
    if (!again) {
        return "the written text cannot be read back:\n" + written;
    }
    if (!(*again == *tree)) {
        return "the tree changed on writing and reading back:\n" + written;
    }
    if (FormatRegFile(*again, root) != written) {
        return "writing the same tree twice gave different texts:\n" + written;
    }
    return {};
}

}  // namespace mt::test
