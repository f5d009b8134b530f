#pragma once

#include <string>
#include <string_view>

namespace mt {

// The platform speaks UTF-16 (names, error texts); the rest of the program speaks UTF-8.
// Malformed input (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD, so a name cut in the
// middle of a character still converts.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace mt
