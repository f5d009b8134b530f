/*
 * Checks the reader and writer of registry export texts against each other and against literal
 * texts. Trees built by hand are formatted and compared with the expected lines, and literal
 * exports are parsed and compared byte by byte with the data they should give. Several tests then
 * close the circle by formatting and parsing again, which must give an equal tree. The refusal
 * tests hold the other side: damaged or foreign input gives no tree, and the reason names the
 * place. Utf16Le and Find are the helpers they share.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Utf16.h"
#include "settings/RegFile.h"

namespace mt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

// text (ASCII and UTF-8) as a registry editor's Unicode export: UTF-16LE after a byte order mark.
std::string Utf16Le(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    // Low byte first: the euro sign, unit 20AC, becomes the bytes AC 20.
    for (char16_t unit : Utf8ToUtf16(text)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// Looks a value up by key path and name, and gives null when either the key or the value is
// absent. The result points into tree, so it is good only while that tree lives unchanged. An
// empty path means the root key, and an empty name the key's default value.
const RegistryValue* Find(const RegistryTree& tree, const std::string& path,
                          const std::string& name) {
    const RegistryKey* key = tree.FindKey(*SplitKeyPath(path));
    if (key == nullptr) {
        return nullptr;
    }
    // Values is keyed by folded names, so the name has to be folded before the search.
    auto found = key->Values.find(FoldName(name));
    return found == key->Values.end() ? nullptr : &found->second;
}

// A key is written when it holds values or has no subkeys; the keys above it are implied by its
// path, so the text grows with what is stored, not with the depth of every key times its length.
TEST(RegFileTest, WritesTheSettingsKeyAsARegistryExport) {
    RegistryTree tree;
    RegistryTree::KeyPath path{"Software", "Ferrowick", "MidiTronkel", "1.0", "Settings"};
    tree.CreateKey(path);
    tree.SetValue(path, {"FormTop", kRegDword, {0x78, 0, 0, 0}});
    tree.SetValue(path, {"FormLeft", kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}});
    // FormTop was set first, yet FormLeft is expected first: the text follows the order of names,
    // not of the calls. Dword data is held least significant byte first, so 78 00 00 00 is printed
    // as 00000078.
    EXPECT_EQ(FormatRegFile(tree, RegistryRoot::LocalMachine),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick\\MidiTronkel\\1.0\\Settings]\r\n"
              "\"FormLeft\"=dword:ffffffff\r\n"
              "\"FormTop\"=dword:00000078\r\n"
              "\r\n");

    // An empty key is kept by a section of its own; a key with values above others by its values.
    tree.CreateKey({"Software", "Empty"});
    // The empty name is the default value, written as @. The four bytes are one UTF-16 unit for x
    // and a terminator, which is why the value can be written as quoted text.
    tree.SetValue({"Software"}, {"", kRegSz, {'x', 0, 0, 0}});
    EXPECT_EQ(FormatRegFile(tree, RegistryRoot::LocalMachine),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software]\r\n"
              "@=\"x\"\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Empty]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick\\MidiTronkel\\1.0\\Settings]\r\n"
              "\"FormLeft\"=dword:ffffffff\r\n"
              "\"FormTop\"=dword:00000078\r\n"
              "\r\n");
    // The parser returns an optional, and an empty one never equals a tree, so a refusal fails
    // here as well as a difference.
    EXPECT_EQ(
        ParseRegFile(FormatRegFile(tree, RegistryRoot::LocalMachine), RegistryRoot::LocalMachine),
        tree);
}

// What a registry editor exports, and what a person is likely to add by hand.
TEST(RegFileTest, ReadsEveryKindOfValueAnExportHolds) {
    // The odd spots are deliberate input: a UTF-8 byte order mark, a comment, bare LF breaks among
    // CR LF ones, a value continued after a backslash, spaces before a name and around the equals
    // sign, and a second section that repeats the key in other case.
    const std::string text =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
        "\r\n"
        "; written by hand\r\n"
        "[HKEY_CURRENT_USER\\Software\\Test]\r\n"
        "@=\"default\"\r\n"
        "\"Text\"=\"say \\\"hi\\\" C:\\\\dir \xC3\xA9\"\r\n"
        "\"Number\"=dword:0000007B\r\n"
        "\"Blob\"=hex:de,ad,be,ef\r\n"
        "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
        "\"Long\"=hex(7):61,00,00,00,\\\n"
        "  62,00,00,00,00,00\n"
        "\"Quad\"=hex(b):01,00,00,00,00,00,00,00\r\n"
        "\"Empty\"=hex:\r\n"
        "  \"Spaced\" = dword:00000001\r\n"
        "[hkey_current_user\\SOFTWARE\\test]\r\n"
        "\"Later\"=dword:00000002\r\n";
    // The root passed must be the one the sections name; a section under another root makes the
    // whole text refused.
    auto tree = ParseRegFile(text, RegistryRoot::CurrentUser);
    ASSERT_TRUE(tree);
    struct Expected {
        const char* Name;
        std::uint32_t Type;
        Bytes Data;
    };
    // The number in hex(...) is itself hexadecimal, so hex(b) gives type 11. Long joins four bytes
    // from its first line with six from the continuation. Later comes from the second section and
    // must be found under the first one's key.
    const Expected values[] = {
        {"", kRegSz, {'d', 0, 'e', 0, 'f', 0, 'a', 0, 'u', 0, 'l', 0, 't', 0, 0, 0}},
        {"Number", kRegDword, {0x7B, 0, 0, 0}},
        {"Blob", kRegBinary, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"Expand", kRegExpandSz, {0x25, 0, 0x41, 0, 0x25, 0, 0, 0}},
        {"Long", 7, {0x61, 0, 0, 0, 0x62, 0, 0, 0, 0, 0}},
        {"Quad", 11, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"Empty", kRegBinary, {}},
        {"Spaced", kRegDword, {1, 0, 0, 0}},
        {"Later", kRegDword, {2, 0, 0, 0}},
    };
    for (const Expected& e : values) {
        const RegistryValue* value = Find(*tree, "Software\\Test", e.Name);
        ASSERT_NE(value, nullptr) << e.Name;
        EXPECT_EQ(value->Type, e.Type) << e.Name;
        EXPECT_EQ(value->Data, e.Data) << e.Name;
    }
    const RegistryValue* text16 = Find(*tree, "Software\\Test", "Text");
    ASSERT_NE(text16, nullptr);
    // say "hi" C:\dir é, in UTF-16 with its terminator.
    std::u16string expected = u"say \"hi\" C:\\dir \u00E9";
    // The text has 17 units, so the data is 17 * 2 + 2 = 36 bytes with the terminator.
    ASSERT_EQ(text16->Data.size(), expected.size() * 2 + 2);
    // The last letter sits just before the terminator, at byte 17 * 2 - 2 = 32. Its two UTF-8
    // bytes C3 A9 must have become the single unit 00E9, whose low byte comes first.
    EXPECT_EQ(text16->Data[expected.size() * 2 - 2], 0xE9);
    // Sections that differ only in case are one key, spelled as first written.
    EXPECT_EQ(tree->PathOf(*tree->Find({"software", "TEST"})),
              (RegistryTree::KeyPath{"Software", "Test"}));

    // And everything survives being written out and read back.
    auto again =
        ParseRegFile(FormatRegFile(*tree, RegistryRoot::CurrentUser), RegistryRoot::CurrentUser);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *tree);
}

// Big is there for its length and Odd text for its form; both must come back exactly.
TEST(RegFileTest, LongDataIsWrappedOntoContinuationLinesAndReadBack) {
    RegistryTree tree;
    tree.CreateKey({"K"});
    Bytes data;
    // Going past 255 makes the cast start again at 0, so the data holds every byte value, and 0 to
    // 43 twice. At two digits and a comma per byte it cannot fit on one line.
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<std::uint8_t>(i));
    }
    tree.SetValue({"K"}, {"Big", kRegBinary, data});
    tree.SetValue({"K"}, {"Odd text", kRegSz, {'a', 0, 'b'}});  // no terminator: kept as hex
    std::string text = FormatRegFile(tree, RegistryRoot::Users);
    std::size_t lineStart = 0;
    // Steps from one CR LF to the next; the length checked leaves out the line break but counts a
    // continuation's backslash.
    for (std::size_t end; (end = text.find("\r\n", lineStart)) != std::string::npos;
         lineStart = end + 2) {
        EXPECT_LE(end - lineStart, 80u);
    }
    // The 1 keeps the string type, so only the notation differs. Quoted text would gain a
    // terminator on reading, and these three bytes would not come back as they were.
    EXPECT_NE(text.find("\"Odd text\"=hex(1):61,00,62\r\n"), std::string::npos) << text;
    auto again = ParseRegFile(text, RegistryRoot::Users);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, tree);
}

TEST(RegFileTest, RefusesWhatItCannotUnderstand) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    // Header and section are valid by themselves, so in the cases built on them the refusal comes
    // from what is added or altered.
    const std::string section = "[HKEY_LOCAL_MACHINE\\Software]\r\n";
    struct Case {
        const char* What;
        std::string Text;
    };
    // Literals with NUL bytes need the s suffix: without it the string would end at the first NUL
    // and test something else. In the old Unicode header, \0004 is a NUL followed by the digit 4,
    // since an octal escape takes at most three digits. The overlong bytes C0 AF would decode to a
    // slash and ED A0 80 to the surrogate D800, which strict UTF-8 forbids. 3C D8 is the first
    // half of a pair, followed by a quote instead of its second half.
    const Case cases[] = {
        {"empty file", ""},
        {"old header in a Unicode file", "\xFF\xFER\0E\0G\0E\0D\0I\0T\0004\0\r\0\n\0"s},
        {"old header in a UTF-8 file", "\xEF\xBB\xBFREGEDIT4\r\n\r\n" + section},
        {"new header in an 8-bit file", "REGEDIT4\r\n" + header + section},
        {"header not first", "\r\n" + header + section},
        {"another root", header + "[HKEY_CURRENT_USER\\Software]\r\n"},
        {"root name prefix", header + "[HKEY_LOCAL_MACHINEX\\Software]\r\n"},
        {"key deletion", header + "[-HKEY_LOCAL_MACHINE\\Software]\r\n"},
        {"value deletion", header + section + "\"A\"=-\r\n"},
        {"value before a key", header + "\"A\"=dword:00000001\r\n"},
        {"unclosed section", header + "[HKEY_LOCAL_MACHINE\\Software\r\n"},
        {"dword too long", header + section + "\"A\"=dword:000000001\r\n"},
        {"dword not hex", header + section + "\"A\"=dword:0000000g\r\n"},
        {"dword empty", header + section + "\"A\"=dword:\r\n"},
        {"dword cut short at the end", header + section + "\"A\"=dword:0000"},
        {"dword cut short at the end after CR", header + section + "\"A\"=dword:0000\r"},
        {"hex byte too wide", header + section + "\"A\"=hex:100\r\n"},
        {"hex empty byte", header + section + "\"A\"=hex:01,,02\r\n"},
        {"hex trailing comma", header + section + "\"A\"=hex:01,\r\n"},
        {"hex type unclosed", header + section + "\"A\"=hex(2:01\r\n"},
        {"continuation at end", header + section + "\"A\"=hex:01,\\\r\n"},
        {"unterminated name", header + section + "\"A=dword:00000001\r\n"},
        {"unterminated text", header + section + "\"A\"=\"abc\r\n"},
        {"junk after text", header + section + "\"A\"=\"abc\" x\r\n"},
        {"no equals sign", header + section + "\"A\" dword:00000001\r\n"},
        {"unknown type word", header + section + "\"A\"=qword:1\r\n"},
        {"bare word", header + section + "Hello\r\n"},
        {"invalid UTF-8 in text", header + section + "\"A\"=\"\xC3\"\r\n"},
        {"overlong UTF-8", header + section + "\"A\"=\"\xC0\xAF\"\r\n"},
        {"UTF-8 surrogate", header + section + "\"A\"=\"\xED\xA0\x80\"\r\n"},
        {"NUL in a name", header + section + "\"A\0B\"=dword:00000001\r\n"s},
        {"NUL in a key", header + "[HKEY_LOCAL_MACHINE\\A\0B]\r\n"s},
        {"lone CR in text", header + section + "\"A\"=\"a\rb\"\r\n"},
        {"UTF-16 export", "\xFF\xFEW\0i\0n\0"s},
        {"UTF-16 cut inside a unit", Utf16Le(header + section) + "A"},
        {"UTF-16 half of a pair", Utf16Le(header + section + "\"A\"=\"") + "\x3C\xD8\"\0\r\0\n\0"s},
        {"UTF-16 big-endian", "\xFE\xFF\0W\0i\0n"s},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseRegFile(c.Text, RegistryRoot::LocalMachine)) << c.What;
    }
}

// The system's registry editor exports in UTF-16LE with a byte order mark, or, in its older form,
// in the 8-bit Windows-1252 code page, where even the string data written as hex is 8-bit.
TEST(RegFileTest, ReadsTheUnicodeAndTheEightBitExport) {
    // Blob uses 80 and e9, the very bytes that mean a euro sign and an accented e in the 8-bit
    // text. As plain hex is binary data, they must stay as they are in both forms.
    const std::string body =
        "[HKEY_CURRENT_USER\\Software\\Test]\r\n"
        "\"Number\"=dword:0000007b\r\n"
        "\"Blob\"=hex:80,e9\r\n";
    // Seven UTF-16 units with the terminator. The 8-bit form writes the same string as seven
    // bytes, 63 61 66 e9 20 80 00, which the reader has to widen to these fourteen.
    const Bytes cafeEuro = {'c', 0, 'a', 0, 'f', 0, 0xE9, 0, ' ', 0, 0xAC, 0x20, 0, 0};
    struct Case {
        const char* What;
        // Within Case this name hides the alias Bytes: it is the raw file content, not value data.
        std::string Bytes;
    };
    const Case cases[] = {
        {"Unicode", Utf16Le("Windows Registry Editor Version 5.00\r\n\r\n" + body +
                            "\"Text\"=\"caf\xC3\xA9 \xE2\x82\xAC\"\r\n"
                            "\"Expand\"=hex(2):63,00,61,00,66,00,e9,00,20,00,ac,20,00,00\r\n"
                            "\"Multi\"=hex(7):63,00,61,00,66,00,e9,00,20,00,ac,20,00,00,00,00\r\n"
                            "\r\n")},
        {"8-bit", "REGEDIT4\r\n\r\n" + body +
                      "\"Text\"=\"caf\xE9 \x80\"\r\n"
                      "\"Expand\"=hex(2):63,61,66,e9,20,80,00\r\n"
                      "\"Multi\"=hex(7):63,61,66,e9,20,80,00,00\r\n"
                      "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::string why;
        auto tree = ParseRegFile(c.Bytes, RegistryRoot::CurrentUser, &why);
        ASSERT_TRUE(tree) << why;
        Bytes multi = cafeEuro;
        // A list of strings ends with an empty one, so a second terminator follows that of its
        // only string.
        multi.insert(multi.end(), {0, 0});
        // One table serves both forms, so the tree must not show which export it came from.
        const std::pair<const char*, RegistryValue> expected[] = {
            {"Number", {"Number", kRegDword, {0x7B, 0, 0, 0}}},
            {"Blob", {"Blob", kRegBinary, {0x80, 0xE9}}},
            {"Text", {"Text", kRegSz, cafeEuro}},
            {"Expand", {"Expand", kRegExpandSz, cafeEuro}},
            {"Multi", {"Multi", 7, multi}},
        };
        for (const auto& [name, value] : expected) {
            const RegistryValue* found = Find(*tree, "Software\\Test", name);
            ASSERT_NE(found, nullptr) << name;
            EXPECT_EQ(*found, value) << name;
        }
        // Written back in the program's own form, the same tree is read again.
        const std::string written = FormatRegFile(*tree, RegistryRoot::CurrentUser);
        // rfind from position 0 can match only at the very start, so this checks the prefix: even
        // a tree read from REGEDIT4 or UTF-16 is written with the newer header and no byte order
        // mark.
        EXPECT_EQ(written.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
        EXPECT_EQ(ParseRegFile(written, RegistryRoot::CurrentUser), tree);
    }
}

// What a person types: a dword of fewer digits is read when its line is complete.
TEST(RegFileTest, ReadsShortDwordsOnCompleteLines) {
    // Stops right after the colon, so each tail supplies both the digits and the way the line
    // ends.
    const std::string start =
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n\"A\"=dword:";
    // The last two kinds mark the border. In "64\n; the end" only the comment lacks a line break,
    // and the number's own line is complete. "00000064" needs no break because eight digits cannot
    // be the start of a longer number.
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"64\n", 0x64},          {"0\r\n", 0},     {"fFfF\n", 0xFFFF}, {"1234567\n", 0x1234567},
        {"64\n; the end", 0x64}, {"64\n\n", 0x64}, {"00000064", 0x64},
    };
    for (const auto& [tail, number] : cases) {
        auto tree = ParseRegFile(start + tail, RegistryRoot::LocalMachine);
        ASSERT_TRUE(tree) << tail;
        const RegistryValue* value = Find(*tree, "K", "A");
        ASSERT_NE(value, nullptr) << tail;
        // Splits the number least significant byte first: 0x1234567 gives 67 45 23 01.
        EXPECT_EQ(value->Data,
                  (Bytes{static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                         static_cast<std::uint8_t>(number >> 16),
                         static_cast<std::uint8_t>(number >> 24)}))
            << tail;
    }
}

// The reason a file is refused is shown to the user: it names the line and what is wrong there.
TEST(RegFileTest, ARefusalSaysWhereAndWhy) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string section = "[HKEY_LOCAL_MACHINE\\Software]\r\n";
    const std::pair<std::string, std::string> cases[] = {
        {"", "it does not start with the line \"Windows Registry Editor Version 5.00\""},
        {header + section + "\"A\"=dword:64", "line 4: dword data of fewer than 8 digits"},
        {header + section + "\"A\"=dword:123456789\r\n", "line 4: dword data that is not 1 to 8"},
        {header + "[HKEY_CURRENT_USER\\Software]\r\n", "line 3: a key outside HKEY_LOCAL_MACHINE"},
        {header + "[HKEY_LOCAL_MACHINE\\" + std::string(256, 'k') + "]\r\n",
         "line 3: a key name longer than 255 characters"},
        {header + section + "\"A\"=hex:01,\\", "line 4: hex data that goes on past the end"},
        {Utf16Le(header) + "x", "its UTF-16 text ends in the middle of a character"},
    };
    for (const auto& [text, reason] : cases) {
        std::string why;
        EXPECT_FALSE(ParseRegFile(text, RegistryRoot::LocalMachine, &why)) << text;
        // Only the beginning is compared, so the reasons in the table may stop before the end of
        // the message.
        EXPECT_EQ(why.rfind(reason, 0), 0u) << why;
    }
    std::string deep = header + "[HKEY_LOCAL_MACHINE";
    // One level more than the 512 allowed, not counting the root.
    for (int level = 0; level < 513; ++level) {
        deep += "\\k";
    }
    std::string why;
    EXPECT_FALSE(ParseRegFile(deep + "]\r\n", RegistryRoot::LocalMachine, &why));
    EXPECT_EQ(why, "line 3: keys nested deeper than 512 levels");
}

// The lower bound of what is valid: a header without even a line break is an empty tree, not a
// refusal.
TEST(RegFileTest, AcceptsTheSmallestFiles) {
    EXPECT_EQ(ParseRegFile("Windows Registry Editor Version 5.00", RegistryRoot::LocalMachine),
              RegistryTree());
    auto rootOnly = ParseRegFile(
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE]\n@=dword:00000001\n",
        RegistryRoot::LocalMachine);
    ASSERT_TRUE(rootOnly);
    // The section names the root alone, so the value belongs to the empty path, and @ gives it the
    // empty name.
    EXPECT_NE(Find(*rootOnly, "", ""), nullptr);
}

}  // namespace
}  // namespace mt
