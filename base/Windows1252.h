#pragma once

#include <string>
#include <string_view>

namespace mt {

// The 8-bit code page of Western Windows systems, in which older text files of that system are
// written. Every byte is a character: 0x80 to 0x9F are the code page's punctuation and letters
// (0x80 is the euro sign), and the five bytes it leaves undefined stand for the control characters
// of the same number, as the system's own conversion maps them.
char16_t Windows1252ToUtf16(unsigned char byte);
std::string Windows1252ToUtf8(std::string_view text);

}  // namespace mt
