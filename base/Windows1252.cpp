#include "base/Windows1252.h"

#include <array>

#include "base/Utf16.h"

namespace mt {
namespace {

// 0x80 to 0x9F; every other byte is the character of the same number.
constexpr std::array<char16_t, 32> kFrom80To9F = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

}  // namespace

char16_t Windows1252ToUtf16(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        return kFrom80To9F[byte - 0x80];
    }
    return byte;
}

std::string Windows1252ToUtf8(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    for (char c : text) {
        units.push_back(Windows1252ToUtf16(static_cast<unsigned char>(c)));
    }
    return Utf16ToUtf8(units);
}

}  // namespace mt
