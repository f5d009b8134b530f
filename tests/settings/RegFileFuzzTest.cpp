#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/Utf16.h"
#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/settings/RegFileProperties.h"
#include "tests/settings/TempFolder.h"

namespace mt {
namespace {

namespace fs = std::filesystem;

// Bounded random inputs with a fixed seed: the same few thousand texts on every run, mostly
// valid exports bent a little, so that the parser's deeper paths are reached, not just its first
// line check.
using namespace std::string_view_literals;

const std::array<std::string_view, 6> kSeeds = {
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick\\MidiTronkel\\1.0\\Settings]\r\n"
    "\"FormTop\"=dword:00000078\r\n\"FormLeft\"=dword:ffffffff\r\n\r\n",
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n; note\n"
    "[HKEY_LOCAL_MACHINE\\A\\B]\n@=\"x \\\"q\\\" \\\\ \xC3\xA9\"\n\"Bin\"=hex:01,02,\\\n  03\n"
    "\"Multi\"=hex(7):61,00,00,00,00,00\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n",
    "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE]\r\n\"\"=hex(0):\r\n"
    "[hkey_local_machine\\a]\r\n[HKEY_LOCAL_MACHINE\\A\\\\b\\]\r\n\"n\"=\"\"\r\n",
    // What a person types: short dwords, no line break at the end.
    "Windows Registry Editor Version 5.00\n; put the window back where it was, by hand\n"
    "[HKEY_LOCAL_MACHINE\\S]\n\"FormTop\"=dword:64\n"
    "\"FormLeft\"=dword:0\n\"Device\"=dword:00000002",
    // The registry editor's older 8-bit export, Windows-1252 text in strings and string data.
    "REGEDIT4\r\n\r\n; exported from the caf\xE9's old machine, \x80 and all\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Caf\xE9]\r\n\"T\"=\"\x80 \xE9\"\r\n"
    "\"E\"=hex(2):25,80,25,00\r\n\"N\"=dword:00000001\r\n\r\n",
    // Its Unicode export: UTF-16LE after a byte order mark.
    "\xFF\xFEW\0i\0n\0d\0o\0w\0s\0 \0R\0e\0g\0i\0s\0t\0r\0y\0 \0E\0d\0i\0t\0o\0r\0 "
    "\0V\0e\0r\0s\0i\0o\0n\0 \0\x35\0.\0\x30\0\x30\0\r\0\n\0[\0H\0K\0E\0Y\0_\0L\0O\0C\0A\0L"
    "\0_\0M\0A\0C\0H\0I\0N\0E\0\\\0K\0]\0\r\0\n\0\"\0V\0\"\0=\0\"\0\xE9\0\xAC\x20\"\0\r\0\n\0"sv,
};

const std::array<std::string_view, 29> kTokens = {"[",        "]",
                                                  "\"",       "\\",
                                                  "=",        "@",
                                                  ",",        ";",
                                                  "\r\n",     "\n",
                                                  "\r",       " ",
                                                  "dword:",   "hex:",
                                                  "hex(",     "):",
                                                  "00",       "ff",
                                                  "\\\n  ",   "[HKEY_LOCAL_MACHINE\\",
                                                  "[-",       "=-",
                                                  "\xC3",     "\0",
                                                  "dword:6",  "REGEDIT4\r\n",
                                                  "\xFF\xFE", "\x80",
                                                  "\0\xD8"sv};

std::string Mutate(std::string text, std::mt19937& random) {
    auto pick = [&](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Mostly one change, so that many texts stay readable and the deeper paths are reached.
    int steps = pick(4) == 0 ? 2 + static_cast<int>(pick(3)) : 1;
    for (int i = 0; i < steps; ++i) {
        std::size_t at = pick(text.size() + 1);
        switch (pick(6)) {
            case 0: {
                std::string_view token = kTokens[pick(kTokens.size())];
                text.insert(at, token.empty() ? std::string(1, '\0') : std::string(token));
                break;
            }
            case 1:
                text.insert(text.begin() + static_cast<std::ptrdiff_t>(at),
                            static_cast<char>(random()));
                break;
            case 2:
                text.erase(at, 1 + pick(12));
                break;
            case 3:
                if (at < text.size()) {
                    text[at] = static_cast<char>(random());
                }
                break;
            case 4:
                text.resize(at);
                break;
            default:
                text.insert(at, text.substr(pick(text.size() + 1), pick(40)));
                break;
        }
    }
    return text;
}

std::string RandomInput(std::mt19937& random) {
    if (random() % 10 == 0) {
        std::string junk(random() % 300, '\0');
        for (char& c : junk) {
            c = static_cast<char>(random());
        }
        return junk;
    }
    std::string_view seed = kSeeds[random() % kSeeds.size()];
    // A Unicode export bent byte by byte is mostly no UTF-16 any more; bending its text instead
    // reaches the parser behind the decoding as often as the other forms do.
    if (seed.substr(0, 2) == "\xFF\xFE" && random() % 4 != 0) {
        std::u16string units;
        for (std::size_t k = 2; k + 1 < seed.size(); k += 2) {
            units.push_back(static_cast<char16_t>(static_cast<std::uint8_t>(seed[k]) |
                                                  static_cast<std::uint8_t>(seed[k + 1]) << 8));
        }
        std::string bytes = "\xFF\xFE";
        for (char16_t unit : Utf8ToUtf16(Mutate(Utf16ToUtf8(units), random))) {
            bytes.push_back(static_cast<char>(unit & 0xFF));
            bytes.push_back(static_cast<char>(unit >> 8));
        }
        return bytes;
    }
    return Mutate(std::string(seed), random);
}

TEST(RegFileFuzzTest, AnyTextIsRefusedOrReadBackUnchanged) {
    std::mt19937 random(20261215);
    int parsed = 0;
    constexpr int kInputs = 6000;
    for (int i = 0; i < kInputs; ++i) {
        std::string text = RandomInput(random);
        bool ok = false;
        std::string problem = test::CheckRegFileRoundTrip(text, RegistryRoot::LocalMachine, &ok);
        ASSERT_EQ(problem, "") << "input " << i << ":\n" << text;
        parsed += ok ? 1 : 0;
    }
    // Both outcomes must be common, or the inputs test only one path of the parser.
    EXPECT_GT(parsed, kInputs / 10);
    EXPECT_LT(parsed, kInputs * 9 / 10);
}

// The promise of the store: whatever the file holds, a write neither crashes nor loses it. A
// readable file is changed only by the write; an unreadable one is kept aside byte for byte.
TEST(RegFileFuzzTest, AWriteOverAnyFileLosesNothing) {
    std::mt19937 random(4);
    const RegistryTree::KeyPath settings{"Software", "Ferrowick", "MidiTronkel", "1.0", "Settings"};
    int readable = 0;
    int keptAside = 0;
    for (int i = 0; i < 60; ++i) {
        test::TempFolder temp;
        const fs::path file = temp.path() / "HKEY_LOCAL_MACHINE.reg";
        const std::string text = RandomInput(random);
        test::WriteText(file, text);

        TEasyRegistry component(std::make_shared<FileRegistryStore>(temp.path()));
        ApplyEasyRegistry1Design(component);
        component.WriteSetting("Settings", "FormTop", 120);
        ASSERT_EQ(component.ReadSetting("Settings", "FormTop", 100), 120) << "input " << i;

        std::optional<RegistryTree> before = ParseRegFile(text, RegistryRoot::LocalMachine);
        std::optional<RegistryTree> after =
            ParseRegFile(test::ReadText(file), RegistryRoot::LocalMachine);
        ASSERT_TRUE(after) << "input " << i;
        if (before) {
            before->CreateKey(settings);
            before->SetValue(settings, {"FormTop", kRegDword, {0x78, 0, 0, 0}});
            EXPECT_EQ(*after, *before) << "input " << i << ":\n" << text;
            EXPECT_FALSE(fs::exists(temp.path() / "HKEY_LOCAL_MACHINE.reg.damaged"));
            ++readable;
        } else {
            ++keptAside;
            EXPECT_EQ(test::ReadText(temp.path() / "HKEY_LOCAL_MACHINE.reg.damaged"), text)
                << "input " << i;
        }
    }
    EXPECT_GT(readable, 0);
    EXPECT_GT(keptAside, 0);
}

}  // namespace
}  // namespace mt
