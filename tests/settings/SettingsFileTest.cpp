// Settings files as people and other programs leave them: typed by hand, exported by the system's
// registry editor, replaced by a FIFO or a link, made read-only, written by two running copies of
// the program at once, or grown far beyond the few integers the program stores.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Utf16.h"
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
using namespace std::string_literals;

constexpr const char* kSettingsPath = "Software\\Ferrowick\\MidiTronkel\\1.0\\Settings\\";

// The bytes of a registry editor's Unicode export of text: UTF-16LE after a byte order mark.
std::string Utf16LeFile(const std::string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : Utf8ToUtf16(text)) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

struct ProbeRun {
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Runs the settings probe, a program of its own built on the default store, with its
// configuration folder at configHome.
ProbeRun RunProbe(const fs::path& configHome, const std::string& arguments) {
    ProbeRun run;
    const fs::path err = configHome / "probe-stderr";
    const std::string command = "XDG_CONFIG_HOME='" + configHome.string() + "' '" +
                                MT_SETTINGS_PROBE + "' " + arguments + " 2>'" + err.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return run;
    }
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        run.Out.append(buffer, got);
    }
    run.Status = ::pclose(pipe);
    run.Err = ReadText(err);
    fs::remove(err);
    return run;
}

class SettingsFile : public ::testing::Test {
  public:
    TempFolder temp;
    fs::path folder = temp.path() / "MidiTronkel";
    fs::path file = folder / "HKEY_LOCAL_MACHINE.reg";
    fs::path damaged = folder / "HKEY_LOCAL_MACHINE.reg.damaged";
    std::vector<std::string> reports;
    std::vector<std::string> notices;

    std::unique_ptr<TEasyRegistry> NewComponent(bool withHandler = true) {
        auto component = std::make_unique<TEasyRegistry>(std::make_shared<FileRegistryStore>(
            folder, [this](const std::string& notice) { notices.push_back(notice); }));
        ApplyEasyRegistry1Design(*component);
        if (withHandler) {
            component->OnException = [this](const std::string& message, TPBRegistry*) {
                reports.push_back(message);
            };
        }
        return component;
    }

    void WriteSettingsFile(const std::string& text) {
        fs::create_directories(folder);
        WriteText(file, text);
    }
};

TEST_F(SettingsFile, HandTypedDwordsOfOneToEightDigitsAreRead) {
    struct Case {
        const char* Data;
        std::int32_t Expected;
    };
    const Case cases[] = {
        {"dword:64\r\n", 100},     {"dword:64\n", 100},
        {"dword:0\n", 0},          {"DWORD:7FFFFFFF\n", INT32_MAX},
        {"dword:ffffffff\n", -1},  {"dword:00000064\n", 100},
        {"dword:064   \r\n", 100}, {"dword:80000000\r\n", INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Data);
        WriteSettingsFile(std::string(kHeader) + kSettingsSection + "\"FormTop\"=" + c.Data);
        EXPECT_EQ(NewComponent()->ReadSetting("Settings", "FormTop", 7), c.Expected);
        EXPECT_FALSE(fs::exists(damaged));
        EXPECT_TRUE(reports.empty());
        EXPECT_TRUE(notices.empty());
    }
}

// A file that ends without a line break may have been cut off while it was written: a dword of
// fewer than eight digits there may have lost its last ones.
TEST_F(SettingsFile, AShortDwordOnAnUnfinishedLastLineCountsAsCutOff) {
    struct Case {
        const char* Data;
        bool Read;
    };
    const Case cases[] = {
        {"dword:64", false},
        {"dword:0000007", false},
        {"dword:00000064", true},
        {"dword:00000064\r", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Data);
        const std::string text = std::string(kHeader) + kSettingsSection + "\"FormTop\"=" + c.Data;
        WriteSettingsFile(text);
        EXPECT_EQ(NewComponent()->ReadSetting("Settings", "FormTop", 7), c.Read ? 100 : 7);
        EXPECT_EQ(fs::exists(damaged), !c.Read);
        if (!c.Read) {
            EXPECT_EQ(ReadText(damaged), text);
            fs::remove(damaged);
        }
    }
}

// The program's own process, its own store and standard error: one line names the file, the
// place and the reason, and where the file was put; later reads and writes say nothing more.
TEST(SettingsFileProbe, ARefusedFileIsNamedOnceOnStandardError) {
    TempFolder temp;
    const fs::path folder = temp.path() / "MidiTronkel";
    const fs::path file = folder / "HKEY_LOCAL_MACHINE.reg";
    fs::create_directories(folder);
    WriteText(file, std::string(kHeader) + kSettingsSection + "\"FormTop\"=dword:64");

    ProbeRun run = RunProbe(temp.path(), "read FormTop 100 read FormLeft 100 write FormTop 5");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "100\n100\n");
    EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    EXPECT_NE(run.Err.find(file.string()), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("line 4"), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find(file.string() + ".damaged"), std::string::npos) << run.Err;

    run = RunProbe(temp.path(), "read FormTop 100");
    EXPECT_EQ(run.Out, "5\n");
    EXPECT_EQ(run.Err, "");
}

// Opening a FIFO for reading waits for a writer, forever if none comes: the type is checked
// without opening, and what is not a regular file is neither read nor replaced. Should the store
// block after all, the test opens the FIFO's other end itself so that it can fail instead of hang.
TEST_F(SettingsFile, WhatIsNotARegularFileNeverBlocksAndIsNeverReplaced) {
    struct Case {
        const char* What;
        std::function<void()> Make;
        bool (*Kept)(const fs::path&);
    };
    const fs::path fifo = temp.path() / "fifo";
    const Case cases[] = {
        {"a FIFO", [&] { ::mkfifo(file.c_str(), 0600); },
         [](const fs::path& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"a link to a FIFO",
         [&] {
             ::mkfifo(fifo.c_str(), 0600);
             fs::create_symlink(fifo, file);
         },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::is_fifo(p); }},
        {"a folder", [&] { fs::create_directory(file); },
         [](const fs::path& p) { return fs::is_directory(fs::symlink_status(p)); }},
        {"a link to a device", [&] { fs::create_symlink("/dev/null", file); },
         [](const fs::path& p) { return fs::is_symlink(p) && fs::is_character_file(p); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(folder);
        fs::remove_all(fifo);
        fs::create_directories(folder);
        c.Make();
        reports.clear();
        notices.clear();

        auto done = std::async(std::launch::async, [this] {
            auto component = NewComponent();
            std::int32_t read = component->ReadSetting("Settings", "FormTop", 7);
            component->WriteSetting("Settings", "FormTop", 5);
            return read;
        });
        bool blocked = false;
        while (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
            blocked = true;
            int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        EXPECT_FALSE(blocked) << "the store waited on the settings path";
        EXPECT_EQ(done.get(), 7);
        EXPECT_EQ(reports, std::vector<std::string>{"Failed to create key "s + kSettingsPath});
        EXPECT_TRUE(c.Kept(file));
        EXPECT_EQ(notices.size(), 1u);
    }
}

std::string Levels(int count, const std::string& name) {
    std::string path;
    for (int i = 0; i < count; ++i) {
        path += "\\" + name;
    }
    return path;
}

// The registry's own limits: key names of at most 255 UTF-16 units, at most 512 levels. A file
// beyond them is damaged; a write beyond them is refused.
TEST_F(SettingsFile, KeyNamesAndDepthFollowTheRegistrysLimits) {
    const std::string e = "\xC3\xA9";              // é: two bytes, one unit
    const std::string piano = "\xF0\x9F\x8E\xB9";  // U+1F3B9: four bytes, two units
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += s;
        }
        return out;
    };
    struct Case {
        const char* What;
        std::string Key;
        bool Read;
    };
    const Case cases[] = {
        {"512 levels", Levels(512, "k"), true},
        {"513 levels", Levels(513, "k"), false},
        {"2000 levels", Levels(2000, "ab"), false},
        {"a name of 255 units", "\\" + repeat(e, 255), true},
        {"a name of 256 units", "\\" + repeat(e, 256), false},
        {"a name of 127 pairs", "\\" + repeat(piano, 127) + "x", true},
        {"a name of 128 pairs", "\\" + repeat(piano, 128), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(folder);
        const std::string text = std::string(kHeader) + kSettingsSection +
                                 "\"FormTop\"=dword:00000001\r\n\r\n[HKEY_LOCAL_MACHINE" + c.Key +
                                 "]\r\n\"V\"=dword:00000002\r\n";
        WriteSettingsFile(text);
        EXPECT_EQ(NewComponent()->ReadSetting("Settings", "FormTop", 7), c.Read ? 1 : 7);
        EXPECT_EQ(fs::exists(damaged), !c.Read);
    }

    reports.clear();
    auto component = NewComponent();
    component->WriteKeyInteger(Levels(512, "k").substr(1), "V", 1);
    component->WriteKeyInteger(Levels(513, "k").substr(1), "V", 1);
    component->WriteKeyInteger("Software\\" + repeat(e, 255), "V", 1);
    component->WriteKeyInteger("Software\\" + repeat(e, 256), "V", 1);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "Failed to create key " + Levels(513, "k").substr(1),
                           "Failed to create key Software\\" + repeat(e, 256),
                       }));
    EXPECT_EQ(component->ReadKeyInteger(Levels(512, "k").substr(1), "V", 7), 1);
    EXPECT_EQ(component->ReadKeyInteger("Software\\" + repeat(e, 255), "V", 7), 1);
}

// Every key of a chain is implied by its deepest one, so a rewrite stays as short as what it
// rewrites, however deep and long the keys are.
TEST_F(SettingsFile, ARewriteIsNoLongerThanTheFileItRewrites) {
    std::string text = kHeader;
    for (char chain : {'a', 'b', 'c'}) {
        text += "[HKEY_LOCAL_MACHINE" + Levels(512, std::string(255, chain)) + "]\r\n";
        text += "\"V\"=dword:00000001\r\n\r\n";
    }
    WriteSettingsFile(text);
    ASSERT_LT(text.size(), 1u << 20);

    NewComponent()->WriteSetting("Settings", "FormTop", 1);
    const std::string written = ReadText(file);
    EXPECT_LE(written.size(), text.size() + 200);
    EXPECT_TRUE(reports.empty());
    EXPECT_FALSE(fs::exists(damaged));
}

// Start-up reads the file twice and shutdown nine times; none of that may parse an unchanged file
// again, while a change by another program or by hand is seen at the next read.
TEST_F(SettingsFile, AnUnchangedFileIsParsedOnlyOnce) {
    WriteSettingsFile(std::string(kHeader) + kSettingsSection + "\"FormTop\"=dword:00000001\r\n");
    auto store = std::make_shared<FileRegistryStore>(folder);
    TEasyRegistry component(store);
    ApplyEasyRegistry1Design(component);

    EXPECT_EQ(component.ReadSetting("Settings", "FormTop", 7), 1);
    EXPECT_EQ(component.ReadSetting("Settings", "FormLeft", 7), 7);
    component.WriteSetting("Settings", "FormTop", 2);
    component.WriteSetting("Settings", "FormLeft", 3);
    component.WriteSetting("Settings", "Device", 4);
    EXPECT_EQ(component.ReadSetting("Settings", "FormTop", 7), 2);
    EXPECT_EQ(store->ParseCount(), 1u) << "its own writes are known without reading them back";

    // Another program's write replaces the file.
    TEasyRegistry other(std::make_shared<FileRegistryStore>(folder));
    ApplyEasyRegistry1Design(other);
    other.WriteSetting("Settings", "FormTop", 5);
    EXPECT_EQ(component.ReadSetting("Settings", "FormTop", 7), 5);
    EXPECT_EQ(component.ReadSetting("Settings", "FormLeft", 7), 3);
    EXPECT_EQ(store->ParseCount(), 2u);

    // A person edits the file in place: same inode and size, another modification time.
    std::string text = ReadText(file);
    text.replace(text.find("dword:00000005"), 14, "dword:00000006");
    WriteText(file, text);
    const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), later, 0), 0);
    EXPECT_EQ(component.ReadSetting("Settings", "FormTop", 7), 6);
    EXPECT_EQ(store->ParseCount(), 3u);
}

// The program stores a few integers: a file of more than a mebibyte is nothing it wrote, and
// is kept aside without being read.
TEST_F(SettingsFile, AFileOverAMebibyteIsKeptAsideUnread) {
    const std::string start =
        std::string(kHeader) + kSettingsSection + "\"FormTop\"=dword:00000001\r\n";
    constexpr std::size_t kMebibyte = 1u << 20;
    struct Case {
        const char* What;
        std::string Text;
        bool Read;
    };
    const Case cases[] = {
        {"a mebibyte", start + std::string(kMebibyte - start.size(), '\n'), true},
        {"a byte more", start + std::string(kMebibyte + 1 - start.size(), '\n'), false},
        {"blank lines first", kHeader + std::string(4 * kMebibyte, '\n') + kSettingsSection, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(folder);
        notices.clear();
        WriteSettingsFile(c.Text);
        auto component = NewComponent();
        EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 7), c.Read ? 1 : 7);
        EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 7), c.Read ? 1 : 7);
        EXPECT_EQ(fs::exists(damaged), !c.Read);
        EXPECT_EQ(notices.size(), c.Read ? 0u : 1u);
        if (!c.Read) {
            EXPECT_EQ(fs::file_size(damaged), c.Text.size());
        }
    }
}

// The reader refuses names that are not UTF-8, so the writer must not store them: the next read
// would otherwise move every setting aside.
TEST_F(SettingsFile, NamesThatAreNotUtf8AreRefusedAtTheWrite) {
    auto component = NewComponent();
    component->WriteSetting("Settings", "FormTop", 1);
    component->WriteSetting("Settings", "Form\xFFTop", 2);
    component->WriteSetting("Sett\xC3", "FormTop", 3);
    component->WriteSetting("Settings", "Form\xED\xA0\x80", 4);
    EXPECT_EQ(reports, (std::vector<std::string>{
                           "Failed to set data for 'Form\xFFTop'",
                           "Failed to create key Software\\Ferrowick\\MidiTronkel\\1.0\\Sett\xC3\\",
                           "Failed to set data for 'Form\xED\xA0\x80'",
                       }));
    EXPECT_EQ(NewComponent()->ReadSetting("Settings", "FormTop", 7), 1);
    EXPECT_TRUE(ParseRegFile(ReadText(file), RegistryRoot::LocalMachine));
    EXPECT_FALSE(fs::exists(damaged));
}

// Two copies of the program, each rewriting the file from its own read: the lock beside the file
// makes each read-modify-write whole, so neither loses the other's values.
TEST(SettingsFileProbe, TwoRunningCopiesKeepEachOthersWrites) {
    TempFolder temp;
    constexpr int kEach = 60;
    const std::string probe =
        "XDG_CONFIG_HOME='" + temp.path().string() + "' '" + MT_SETTINGS_PROBE + "' write-many ";
    const std::string both = probe + "A " + std::to_string(kEach) + " & a=$!; " + probe + "B " +
                             std::to_string(kEach) + " & b=$!; wait $a && wait $b";
    ASSERT_EQ(std::system(both.c_str()), 0);

    TEasyRegistry component(std::make_shared<FileRegistryStore>(temp.path() / "MidiTronkel"));
    ApplyEasyRegistry1Design(component);
    int lost = 0;
    for (const char* prefix : {"A", "B"}) {
        for (int n = 0; n < kEach; ++n) {
            lost += component.ReadSetting("Settings", prefix + std::to_string(n), -1) == n ? 0 : 1;
        }
    }
    EXPECT_EQ(lost, 0);
}

// Dotfile managers keep the file elsewhere and leave a link in its place: the link stays, the
// file it leads to gets the new settings, keeping its mode, and no file is left over anywhere.
TEST_F(SettingsFile, ALinkedFileIsWrittenThroughTheLink) {
    const fs::path dotfiles = temp.path() / "dotfiles";
    const fs::path target = dotfiles / "miditronkel.reg";
    struct Case {
        const char* What;
        std::vector<std::pair<fs::path, fs::path>> Links;  // link, what it holds
        bool TargetExists;
    };
    const Case cases[] = {
        {"a relative link", {{file, "../dotfiles/miditronkel.reg"}}, true},
        {"an absolute link", {{file, target}}, true},
        {"a chain of links",
         {{file, dotfiles / "middle.reg"}, {dotfiles / "middle.reg", "miditronkel.reg"}},
         true},
        {"a link to a file not yet made", {{file, target}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(folder);
        fs::remove_all(dotfiles);
        fs::create_directories(folder);
        fs::create_directories(dotfiles);
        if (c.TargetExists) {
            WriteText(target, std::string(kHeader) + kSettingsSection +
                                  "\"FormTop\"=dword:00000001\r\n\"Keep\"=\"me\"\r\n");
            ::chmod(target.c_str(), 0640);
        }
        for (const auto& [link, to] : c.Links) {
            fs::create_symlink(to, link);
        }
        auto component = NewComponent();
        if (c.TargetExists) {
            EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 7), 1);
        }
        component->WriteSetting("Settings", "FormTop", 120);
        EXPECT_TRUE(reports.empty());

        for (const auto& [link, to] : c.Links) {
            EXPECT_TRUE(fs::is_symlink(link)) << link;
            EXPECT_EQ(fs::read_symlink(link), to);
        }
        const std::string text = ReadText(target);
        EXPECT_NE(text.find("\"FormTop\"=dword:00000078"), std::string::npos) << text;
        EXPECT_EQ(text.find("\"Keep\"=\"me\"") != std::string::npos, c.TargetExists) << text;
        EXPECT_EQ(ModeOf(target), c.TargetExists ? 0640 : 0600);
        std::vector<std::string> expected{"miditronkel.reg"};
        if (c.Links.size() == 2) {
            expected.insert(expected.begin(), "middle.reg");
        }
        EXPECT_EQ(FileNames(dotfiles), expected);
        EXPECT_EQ(NewComponent()->ReadSetting("Settings", "FormTop", 7), 120);
    }
}

// The mode bits say read-only: the file is not written, and a rewrite of a writable file keeps
// its mode. The same holds for root (CI runs the tests as root) and for an ordinary user.
void CheckReadOnlyFileAndModes(SettingsFile& test) {
    test.NewComponent()->WriteSetting("Settings", "FormTop", 1);
    ::chmod(test.file.c_str(), 0444);
    const std::string before = ReadText(test.file);

    EXPECT_NO_THROW(test.NewComponent(false)->WriteSetting("Settings", "FormTop", 2));
    auto component = test.NewComponent();
    component->WriteSetting("Settings", "FormTop", 3);
    component->WriteSetting("Settings", "FormLeft", 3);
    EXPECT_EQ(test.reports, (std::vector<std::string>{"Failed to set data for 'FormTop'",
                                                      "Failed to set data for 'FormLeft'"}));
    EXPECT_EQ(ReadText(test.file), before);
    EXPECT_EQ(ModeOf(test.file), 0444);
    EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 7), 1);

    for (int mode : {0640, 0604, 0600}) {
        ::chmod(test.file.c_str(), static_cast<mode_t>(mode));
        test.NewComponent()->WriteSetting("Settings", "FormTop", mode);
        EXPECT_EQ(ModeOf(test.file), mode);
        EXPECT_EQ(test.NewComponent()->ReadSetting("Settings", "FormTop", 7), mode);
    }
}

TEST_F(SettingsFile, AReadOnlyFileIsNotWrittenAndARewriteKeepsTheMode) {
    CheckReadOnlyFileAndModes(*this);
}

TEST_F(SettingsFile, AReadOnlyFileIsNotWrittenForAnOrdinaryUserEither) {
    if (test::RerunAsThrowawayUser()) {
        return;
    }
    CheckReadOnlyFileAndModes(*this);
}

// What the system's registry editor exports: Unicode (UTF-16LE with a byte order mark) and the
// older 8-bit form in the Windows-1252 code page. Both are read; a write leaves the file in the
// program's own form.
TEST_F(SettingsFile, RegistryEditorExportsAreReadAndRewrittenInTheProgramsOwnForm) {
    struct Case {
        const char* What;
        std::string Bytes;
    };
    const std::string body = std::string(kSettingsSection) +
                             "\"FormTop\"=dword:00000078\r\n"
                             "\"Name\"=\"caf\xC3\xA9 \xE2\x82\xAC\"\r\n\r\n";
    const Case cases[] = {
        {"Unicode export", Utf16LeFile("Windows Registry Editor Version 5.00\r\n\r\n" + body)},
        {"8-bit export", "REGEDIT4\r\n\r\n" + std::string(kSettingsSection) +
                             "\"FormTop\"=dword:00000078\r\n\"Name\"=\"caf\xE9 \x80\"\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        fs::remove_all(folder);
        WriteSettingsFile(c.Bytes);
        auto component = NewComponent();
        EXPECT_EQ(component->ReadSetting("Settings", "FormTop", 7), 120);
        component->WriteSetting("Settings", "FormLeft", 5);
        EXPECT_TRUE(reports.empty());
        EXPECT_FALSE(fs::exists(damaged));
        const std::string text = ReadText(file);
        EXPECT_EQ(text.rfind(kHeader, 0), 0u) << text;
        EXPECT_NE(text.find("\"Name\"=\"caf\xC3\xA9 \xE2\x82\xAC\"\r\n"), std::string::npos)
            << text;
        EXPECT_EQ(component->ReadSetting("Settings", "FormLeft", 7), 5);
    }
}

}  // namespace
}  // namespace mt
