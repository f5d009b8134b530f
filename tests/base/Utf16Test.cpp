#include "base/Utf16.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mt {
namespace {

TEST(Utf16Test, ConvertsEveryPlaneBothWays) {
    const std::u16string utf16 = u"A\u00E9\u20AC\U0001F3B9z";
    const std::string utf8 = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB9z";
    EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
    EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
    EXPECT_EQ(Utf16ToUtf8(u""), "");
    EXPECT_EQ(StrictUtf16ToUtf8(utf16), utf8);
    EXPECT_EQ(StrictUtf8ToUtf16(utf8), utf16);
    EXPECT_EQ(StrictUtf8ToUtf16(""), u"");
}

TEST(Utf16Test, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},          // not a lead byte
        {"a\xC3", u"a\uFFFD"},  // cut after the lead byte
        {"\xE2\x82"
         "b",
         u"\uFFFDb"},                     // cut inside a three-byte form
        {"\xC0\xAF", u"\uFFFD"},          // overlong
        {"\xED\xA0\x80", u"\uFFFD"},      // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
        // Strict: the same input is refused as a whole.
        EXPECT_EQ(StrictUtf8ToUtf16(c.utf8), std::nullopt) << c.utf8;
    }
    // A name cut between the halves of a pair still converts.
    const std::u16string loneHigh(1, char16_t{0xD83C});
    const std::u16string loneLow = std::u16string(1, char16_t{0xDFB9}) + u"x";
    EXPECT_EQ(Utf16ToUtf8(loneHigh), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf16ToUtf8(loneLow), "\xEF\xBF\xBDx");
    EXPECT_EQ(StrictUtf16ToUtf8(loneHigh), std::nullopt);
    EXPECT_EQ(StrictUtf16ToUtf8(loneLow), std::nullopt);
    // U+FFFD itself is a character, not a sign of damage.
    EXPECT_EQ(StrictUtf8ToUtf16("\xEF\xBF\xBD"), u"\uFFFD");
}

}  // namespace
}  // namespace mt
