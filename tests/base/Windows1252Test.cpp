#include "base/Windows1252.h"

#include <gtest/gtest.h>

#include <string>

namespace mt {
namespace {

// Every byte is a character; 0x80 to 0x9F are where the code page differs from Latin-1, and the
// five it leaves undefined stay the control characters of the same number.
TEST(Windows1252Test, EveryByteIsACharacter) {
    const std::pair<unsigned char, char16_t> cases[] = {
        {0x00, 0x0000}, {0x41, 0x0041}, {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
        {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x93, 0x201C},
        {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF},
    };
    for (const auto& [byte, unit] : cases) {
        EXPECT_EQ(Windows1252ToUtf16(byte), unit) << int{byte};
    }
    EXPECT_EQ(Windows1252ToUtf8("caf\xE9 \x80 \x93x\x94"),
              "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D");
    EXPECT_EQ(Windows1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace mt
