/*
 * Tests a settings store that keeps each registry root in a text file of its own. Most tests go
 * through a TEasyRegistry component on top of a FileRegistryStore: they write settings and inspect
 * the file, or plant a file and see what is read and reported. Others call the store directly and
 * check its status codes. Tests that take away write permission give it back before they check the
 * outcome. The last tests cover how the folder is chosen and what a store without one does.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "settings/RegFile.h"
#include "tests/settings/TempFolder.h"
#include "tests/support/ThrowawayUser.h"

namespace mt {
namespace {

namespace fs = std::filesystem;
using test::FileNames;
using test::kHeader;
using test::kSettingsSection;
using test::ModeOf;
using test::ReadText;
using test::TempFolder;
using test::WriteText;

class FileStoreTest : public ::testing::Test {
  protected:
    // Declared before the paths, which are built from it. The store's folder is not created here,
    // so a test that plants a file must create it first.
    TempFolder temp;
    // The store lives one level below the temporary folder, so that its creation can be seen.
    fs::path folder = temp.path() / "MidiTronkel";
    fs::path file = folder / "HKEY_LOCAL_MACHINE.reg";

    // Each call makes a new store on the same folder, so two components share nothing but what is
    // on disk. The error callback captures the fixture, so the component must not outlive it.
    std::unique_ptr<TEasyRegistry> NewComponent() {
        auto component =
            std::make_unique<TEasyRegistry>(std::make_shared<FileRegistryStore>(folder));
        ApplyEasyRegistry1Design(*component);
        component->OnException = [this](const std::string& message, TPBRegistry*) {
            reports.push_back(message);
        };
        return component;
    }

    // Error messages in the order they came. Tests compare the whole list, so an unexpected extra
    // message fails them too.
    std::vector<std::string> reports;
};

// Whether the settings survive a restart is tested on every store (RegistryStoreTest); here, how
// the file store keeps them.
TEST_F(FileStoreTest, SettingsAreAReadableExportForTheUserAlone) {
    auto first = NewComponent();
    first->WriteSetting("Settings", "FormTop", 120);
    first->WriteSetting("Settings", "FormLeft", -1);
    first.reset();

    EXPECT_EQ(ModeOf(folder), 0700);
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(FileNames(folder),
              (std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg", "HKEY_LOCAL_MACHINE.reg.lock"}))
        << "no temporary file may be left behind, only the writers' lock";
    const std::string text = ReadText(file);
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the text begins with the header.
    EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
    // FormLeft was written last but stands first, because values are stored sorted by name.
    // Numbers are eight hexadecimal digits of a 32-bit value: -1 becomes ffffffff and 120 becomes
    // 00000078.
    EXPECT_NE(text.find(std::string(kSettingsSection) + "\"FormLeft\"=dword:ffffffff\r\n" +
                        "\"FormTop\"=dword:00000078\r\n"),
              std::string::npos)
        << text;
}

// A string value is written in the export's quoted form, its backslashes and quotes escaped, and
// a hand-written one is read with its escapes.
TEST_F(FileStoreTest, StringValuesAreQuotedWithTheirEscapes) {
    auto store = std::make_shared<FileRegistryStore>(folder);
    const std::string key = "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings";
    ASSERT_EQ(
        WriteStringValue(*store, RegistryRoot::LocalMachine, key, "DeviceName", "a\\b \"c\" d:e"),
        kRegistryOk);
    // The literals are escaped twice, once for C++ and once for the file. The value a\b "c" d:e
    // stands in the file as a\\b \"c\" d:e; the colon needs no escape.
    EXPECT_NE(ReadText(file).find(std::string(kSettingsSection) +
                                  "\"DeviceName\"=\"a\\\\b \\\"c\\\" d:e\"\r\n"),
              std::string::npos)
        << ReadText(file);

    // The file now holds four backslashes, which read back as two. The same store object must
    // return the new text, so it may not answer from what it wrote earlier.
    WriteText(file,
              std::string(kHeader) + kSettingsSection + "\"DeviceName\"=\"x\\\\\\\\y\\\"z\"\r\n");
    EXPECT_EQ(ReadStringValue(*store, RegistryRoot::LocalMachine, key, "DeviceName"), "x\\\\y\"z");
}

// With nothing stored, the read returns the caller's default of 100 and must leave the disk
// untouched.
TEST_F(FileStoreTest, ReadingCreatesNoFolder) {
    auto component = NewComponent();
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 100), 100);
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(FileStoreTest, EachRootHasAFileOfItsOwn) {
    auto component = NewComponent();
    component->SetRegistryRootKey(bkHKEY_CURRENT_CONFIG);
    component->WriteSetting("Settings", "Device", 2);
    // The exact list also shows that changing the root leaves no file for the root used before.
    EXPECT_EQ(FileNames(folder), (std::vector<std::string>{"HKEY_CURRENT_CONFIG.reg",
                                                           "HKEY_CURRENT_CONFIG.reg.lock"}));
    EXPECT_NE(ReadText(folder / "HKEY_CURRENT_CONFIG.reg")
                  .find("[HKEY_CURRENT_CONFIG\\Software\\Ferrowick\\MidiTronkel\\1.0\\Settings]"),
              std::string::npos);
}

// A person may have edited the file: values of other types, other keys and other spellings stay.
TEST_F(FileStoreTest, HandWrittenValuesAreKeptAndMatchedWithoutRegardToCase) {
    fs::create_directory(folder);
    // The planted text ends its lines with a bare line feed and spells keys and names in mixed
    // case, unlike what the store writes itself.
    WriteText(file, std::string(kHeader) +
                        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ferrowick\\MidiTronkel\\1.0\\settings]\n"
                        "\"formtop\"=dword:00000010\n"
                        "\"FormLeft\"=\"a\"\n"
                        "\"Device\"=\"ab\"\n"
                        "\"Notes\"=hex(7):61,00,00,00,00,00\n"
                        "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
                        "@=\"kept\"\n");
    auto component = NewComponent();
    // The value is hexadecimal, so 00000010 is read as 16, and it is found although the file
    // spells the name formtop.
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 100), 16);
    EXPECT_EQ(component->ReadSetting("Settings", "FormLeft", 100), 100);
    EXPECT_EQ(component->ReadSetting("Settings", "Device", 100), 100);
    // Both values are strings where a number is wanted, and both reads fall back to 100. The
    // messages differ: the one-character string is reported as a wrong type, the two-character
    // string as a failed read.
    EXPECT_EQ(reports, (std::vector<std::string>{"Invalid data type for 'FormLeft'",
                                                 "Failed to get data for 'Device'"}));

    // A single write rewrites the whole file with CR LF line ends and sorted values. The existing
    // spelling formtop stays, and the value is replaced rather than added a second time under
    // FormTop.
    component->WriteSetting("Settings", "FormTop", 120);
    const std::string text = ReadText(file);
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\ferrowick\\MidiTronkel\\1.0\\settings]\r\n"
                        "\"Device\"=\"ab\"\r\n"
                        "\"FormLeft\"=\"a\"\r\n"
                        "\"formtop\"=dword:00000078\r\n"
                        "\"Notes\"=hex(7):61,00,00,00,00,00\r\n"),
              std::string::npos)
        << text;
    // The two planted keys spelled their common parent differently. They come back under one
    // parent, with the spelling that came first in the file.
    EXPECT_NE(text.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n@=\"kept\"\r\n"),
              std::string::npos)
        << text;
}

TEST_F(FileStoreTest, AReadOnlyFolderRefusesWritesAndKeepsTheFile) {
    // Root writes into read-only folders.
    if (test::RerunAsThrowawayUser()) {
        // When the helper returns true, nothing is left to do in this process. Run as root, the
        // checks below would fail, since permission bits do not hold root back.
        return;
    }
    auto component = NewComponent();
    // This write happens while the folder is still writable, so that there is a good file and an
    // existing key to protect.
    component->WriteSetting("Settings", "FormTop", 120);
    const std::string before = ReadText(file);
    // Without write permission on the folder, files in it can still be opened but none can be
    // created, renamed or removed.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    component->WriteSetting("Settings", "FormTop", 7);
    // Permission comes back before the checks, so a failed check cannot leave a folder that
    // resists clean-up.
    fs::permissions(folder, fs::perms::owner_all);
    // The key already exists, so the refusal shows up at setting the value, not at creating the
    // key.
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to set data for 'FormTop'"});
    EXPECT_EQ(ReadText(file), before);
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 100), 120);
}

TEST_F(FileStoreTest, ADamagedFileThatCannotBeMovedAsideIsNeverOverwritten) {
    // Root writes into read-only folders, so it can always move the file.
    if (test::RerunAsThrowawayUser()) {
        return;
    }
    fs::create_directory(folder);
    WriteText(file, "junk");
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    auto component = NewComponent();
    // The read falls back to the default without a message, although the damaged file cannot be
    // moved; the one message expected below comes from the write.
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 100), 100);
    component->WriteSetting("Settings", "FormTop", 120);
    fs::permissions(folder, fs::perms::owner_all);
    // No key could be read from the damaged file, so the write already fails at creating the key.
    // Going on would replace text that has no copy elsewhere.
    EXPECT_EQ(reports,
              std::vector<std::string>{
                  "Failed to create key Software\\Ferrowick\\MidiTronkel\\1.0\\Settings\\"});
    EXPECT_EQ(ReadText(file), "junk");
    // Neither a lock file nor a moved copy could be made in the read-only folder.
    EXPECT_EQ(FileNames(folder), std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"});
}

TEST_F(FileStoreTest, AFolderThatCannotBeMadeRefusesWrites) {
    WriteText(temp.path() / "config", "a file");
    // The parent of the store's folder is a regular file, so no folder can be made below it.
    auto store = std::make_shared<FileRegistryStore>(temp.path() / "config" / "MidiTronkel");
    EXPECT_NE(store->CreateKey(RegistryRoot::LocalMachine, "Software"), kRegistryOk);
    EXPECT_EQ(ReadText(temp.path() / "config"), "a file");
}

TEST_F(FileStoreTest, ASettingsFileThatCannotBeReadIsNeverReplaced) {
    fs::create_directories(file);  // a folder where the file should be
    auto component = NewComponent();
    component->WriteSetting("Settings", "FormTop", 120);
    // The message text is left open; what matters is one report and that the obstacle stays in
    // place.
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(fs::is_directory(file));
}

// Damaged files are moved aside byte for byte, the store starts empty and the next write makes a
// good file again.
TEST_F(FileStoreTest, ADamagedFileIsKeptAsideAndTheStoreStartsEmpty) {
    std::string valid;
    {
        auto component = NewComponent();
        component->WriteSetting("Settings", "FormTop", 120);
        // Real output of the store, taken as the base of the truncated case.
        valid = ReadText(file);
    }
    // A fixed seed gives the same junk on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string junk(4096, '\0');
    for (char& c : junk) {
        c = static_cast<char>(random());
    }
    struct Case {
        const char* What;
        // A std::string, because the random junk may contain zero bytes that would end a C string
        // early.
        std::string Text;
    };
    const Case cases[] = {
        {"truncated", valid.substr(0, valid.size() - 8)},
        {"binary junk", junk},
        {"a huge line", std::string(kHeader) + std::string(8 << 20, 'A') + "\r\n"},
        {"empty", ""},
        {"only a byte order mark", "\xEF\xBB\xBF"},
    };
    for (const Case& c : cases) {
        // A folder for each case keeps the plain .damaged name free; in a shared one, later copies
        // would get a number.
        TempFolder own;
        fs::path ownFolder = own.path() / "MidiTronkel";
        fs::create_directory(ownFolder);
        fs::path ownFile = ownFolder / "HKEY_LOCAL_MACHINE.reg";
        WriteText(ownFile, c.Text);

        TEasyRegistry component(std::make_shared<FileRegistryStore>(ownFolder));
        ApplyEasyRegistry1Design(component);
        std::vector<std::string> seen;
        component.OnException = [&](const std::string& m, TPBRegistry*) { seen.push_back(m); };
        EXPECT_EQ(component.ReadSetting("Settings", "FormTop", 100), 100) << c.What;
        // Moving a damaged file aside is silent: the user gets defaults, not an error message.
        EXPECT_TRUE(seen.empty()) << c.What;
        EXPECT_EQ(ReadText(ownFolder / "HKEY_LOCAL_MACHINE.reg.damaged"), c.Text) << c.What;

        component.WriteSetting("Settings", "FormTop", 33);
        EXPECT_EQ(component.ReadSetting("Settings", "FormTop", 100), 33) << c.What;
        // Reading the value back through the component is not enough; the new file must also parse
        // as a whole.
        EXPECT_TRUE(ParseRegFile(ReadText(ownFile), RegistryRoot::LocalMachine)) << c.What;
        EXPECT_TRUE(seen.empty()) << c.What;
    }
}

TEST_F(FileStoreTest, AnEarlierDamagedCopyIsNeverOverwritten) {
    fs::create_directory(folder);
    auto store = std::make_shared<FileRegistryStore>(folder);
    // Each round plants junk over the good file the previous CreateKey left, and the same store
    // must notice it again. The copies are named .damaged, .damaged-2 and .damaged-3, the oldest
    // keeping the plain name.
    for (const char* junk : {"first", "second", "third"}) {
        WriteText(file, junk);
        EXPECT_EQ(store->CreateKey(RegistryRoot::LocalMachine, "Software"), kRegistryOk);
    }
    EXPECT_EQ(ReadText(folder / "HKEY_LOCAL_MACHINE.reg.damaged"), "first");
    EXPECT_EQ(ReadText(folder / "HKEY_LOCAL_MACHINE.reg.damaged-2"), "second");
    EXPECT_EQ(ReadText(folder / "HKEY_LOCAL_MACHINE.reg.damaged-3"), "third");
}

// A key that is gone with its file stays gone: an open key never writes the file back.
TEST_F(FileStoreTest, AnOpenKeyNeverWritesARemovedFileBack) {
    auto store = std::make_shared<FileRegistryStore>(folder);
    ASSERT_EQ(store->CreateKey(RegistryRoot::LocalMachine, "K"), kRegistryOk);
    RegistryKeyHandle key = 0;
    ASSERT_EQ(store->OpenKey(RegistryRoot::LocalMachine, "K", kKeyAllAccess, key), kRegistryOk);
    fs::remove(file);
    // The handle was valid when opened, but the write has to find the key in the file again. It
    // reports the key as deleted instead of creating a file that holds just this value.
    EXPECT_EQ(store->SetDwordValue(key, "V", 6), kRegistryKeyDeleted);
    EXPECT_FALSE(fs::exists(file));
}

TEST(RegistryFolderTest, FollowsTheConfigurationFolderConvention) {
    struct Case {
        const char* Xdg;
        const char* Home;
        fs::path Expected;
    };
    // An absolute first path wins. When it is unset, empty or relative, .config under the home
    // folder is used. With neither available, the result is an empty path.
    const Case cases[] = {
        {"/cfg", "/home/u", "/cfg/MidiTronkel"},
        {nullptr, "/home/u", "/home/u/.config/MidiTronkel"},
        {"", "/home/u", "/home/u/.config/MidiTronkel"},
        {"relative/cfg", "/home/u", "/home/u/.config/MidiTronkel"},
        {"/cfg", nullptr, "/cfg/MidiTronkel"},
        {nullptr, nullptr, ""},
        {nullptr, "", ""},
    };
    for (const Case& c : cases) {
        // Streaming a null character pointer is undefined, so unset values are printed as a word.
        EXPECT_EQ(RegistryFolderFor(c.Xdg, c.Home), c.Expected)
            << (c.Xdg ? c.Xdg : "(unset)") << " " << (c.Home ? c.Home : "(unset)");
    }
}

TEST(RegistryFolderTest, AStoreWithoutAFolderReadsNothingAndRefusesWrites) {
    // Braces are needed here: with parentheses the line would declare a function instead of a
    // store.
    FileRegistryStore store{fs::path()};
    RegistryKeyHandle key = 0;
    EXPECT_EQ(store.OpenKey(RegistryRoot::LocalMachine, "Software", kKeyAllAccess, key),
              kRegistryFileNotFound);
    EXPECT_NE(store.CreateKey(RegistryRoot::LocalMachine, "Software"), kRegistryOk);
}

}  // namespace
}  // namespace mt
