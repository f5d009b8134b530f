#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mt {

// The one UTF-8/UTF-16 codec of the program. The MIDI platforms speak UTF-16 (names, error
// texts) and the settings store keeps UTF-16 strings; the rest of the program speaks UTF-8.

// Lenient: malformed input (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD, so a name cut
// in the middle of a character still converts.
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

// Strict: nullopt for any malformed input (overlong forms, encoded surrogates, values past
// U+10FFFF, cut sequences, lone surrogates), for data that must round-trip exactly.
std::optional<std::string> StrictUtf16ToUtf8(std::u16string_view text);
std::optional<std::u16string> StrictUtf8ToUtf16(std::string_view text);

}  // namespace mt
