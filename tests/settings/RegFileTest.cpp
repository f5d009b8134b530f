#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/RegFile.h"

namespace mt {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace std::string_literals;

const RegistryValue* Find(const RegistryTree& tree, const std::string& path,
                          const std::string& name) {
    const RegistryKey* key = tree.FindKey(*SplitKeyPath(path));
    if (key == nullptr) {
        return nullptr;
    }
    auto found = key->Values.find(FoldName(name));
    return found == key->Values.end() ? nullptr : &found->second;
}

TEST(RegFileTest, WritesTheSettingsKeyAsARegistryExport) {
    RegistryTree tree;
    RegistryTree::KeyPath path{"Software", "Ferrowick", "MidiTronkel", "1.0", "Settings"};
    tree.CreateKey(path);
    tree.SetValue(path, {"FormTop", kRegDword, {0x78, 0, 0, 0}});
    tree.SetValue(path, {"FormLeft", kRegDword, {0xFF, 0xFF, 0xFF, 0xFF}});
    EXPECT_EQ(FormatRegFile(tree, RegistryRoot::LocalMachine),
              "Windows Registry Editor Version 5.00\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick\\MidiTronkel]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick\\MidiTronkel\\1.0]\r\n"
              "\r\n"
              "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick\\MidiTronkel\\1.0\\Settings]\r\n"
              "\"FormLeft\"=dword:ffffffff\r\n"
              "\"FormTop\"=dword:00000078\r\n"
              "\r\n");
}

// What a registry editor exports, and what a person is likely to add by hand.
TEST(RegFileTest, ReadsEveryKindOfValueAnExportHolds) {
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
    auto tree = ParseRegFile(text, RegistryRoot::CurrentUser);
    ASSERT_TRUE(tree);
    struct Expected {
        const char* Name;
        std::uint32_t Type;
        Bytes Data;
    };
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
    ASSERT_EQ(text16->Data.size(), expected.size() * 2 + 2);
    EXPECT_EQ(text16->Data[expected.size() * 2 - 2], 0xE9);
    // Sections that differ only in case are one key, spelled as first written.
    EXPECT_EQ(tree->FindKey({"software", "TEST"})->Path,
              (RegistryTree::KeyPath{"Software", "Test"}));

    // And everything survives being written out and read back.
    auto again =
        ParseRegFile(FormatRegFile(*tree, RegistryRoot::CurrentUser), RegistryRoot::CurrentUser);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *tree);
}

TEST(RegFileTest, LongDataIsWrappedOntoContinuationLinesAndReadBack) {
    RegistryTree tree;
    tree.CreateKey({"K"});
    Bytes data;
    for (int i = 0; i < 300; ++i) {
        data.push_back(static_cast<std::uint8_t>(i));
    }
    tree.SetValue({"K"}, {"Big", kRegBinary, data});
    tree.SetValue({"K"}, {"Odd text", kRegSz, {'a', 0, 'b'}});  // no terminator: kept as hex
    std::string text = FormatRegFile(tree, RegistryRoot::Users);
    std::size_t lineStart = 0;
    for (std::size_t end; (end = text.find("\r\n", lineStart)) != std::string::npos;
         lineStart = end + 2) {
        EXPECT_LE(end - lineStart, 80u);
    }
    EXPECT_NE(text.find("\"Odd text\"=hex(1):61,00,62\r\n"), std::string::npos) << text;
    auto again = ParseRegFile(text, RegistryRoot::Users);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, tree);
}

TEST(RegFileTest, RefusesWhatItCannotUnderstand) {
    const std::string header = "Windows Registry Editor Version 5.00\r\n\r\n";
    const std::string section = "[HKEY_LOCAL_MACHINE\\Software]\r\n";
    struct Case {
        const char* What;
        std::string Text;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"old header", "REGEDIT4\r\n\r\n" + section},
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
        {"dword cut short", header + section + "\"A\"=dword:0000\r\n"},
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
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(ParseRegFile(c.Text, RegistryRoot::LocalMachine)) << c.What;
    }
}

TEST(RegFileTest, AcceptsTheSmallestFiles) {
    EXPECT_EQ(ParseRegFile("Windows Registry Editor Version 5.00", RegistryRoot::LocalMachine),
              RegistryTree());
    auto rootOnly = ParseRegFile(
        "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE]\n@=dword:00000001\n",
        RegistryRoot::LocalMachine);
    ASSERT_TRUE(rootOnly);
    EXPECT_NE(Find(*rootOnly, "", ""), nullptr);
}

}  // namespace
}  // namespace mt
