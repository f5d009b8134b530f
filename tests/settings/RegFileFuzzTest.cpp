#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
const std::array<std::string_view, 3> kSeeds = {
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\Ferrowick\\MidiTronkel\\1.0\\Settings]\r\n"
    "\"FormTop\"=dword:00000078\r\n\"FormLeft\"=dword:ffffffff\r\n\r\n",
    "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n; note\n"
    "[HKEY_LOCAL_MACHINE\\A\\B]\n@=\"x \\\"q\\\" \\\\ \xC3\xA9\"\n\"Bin\"=hex:01,02,\\\n  03\n"
    "\"Multi\"=hex(7):61,00,00,00,00,00\n\"Q\"=hex(b):01,00,00,00,00,00,00,00\n",
    "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE]\r\n\"\"=hex(0):\r\n"
    "[hkey_local_machine\\a]\r\n[HKEY_LOCAL_MACHINE\\A\\\\b\\]\r\n\"n\"=\"\"\r\n",
};

const std::array<std::string_view, 24> kTokens = {
    "[",  "]",  "\"",     "\\",   "=",    "@",  ",",  ";",  "\r\n",   "\n",
    "\r", " ",  "dword:", "hex:", "hex(", "):", "00", "ff", "\\\n  ", "[HKEY_LOCAL_MACHINE\\",
    "[-", "=-", "\xC3",   "\0"};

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
    return Mutate(std::string(kSeeds[random() % kSeeds.size()]), random);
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
