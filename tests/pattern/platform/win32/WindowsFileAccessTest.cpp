// Pattern files on a real Windows file system (Wine's, in the test run): saved and opened again,
// refused with the system's own reason, and a failed save that leaves the old file whole and no
// temporary file behind.
#include "pattern/platform/win32/WindowsFileAccess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pattern/PatternFiles.h"
#include "tests/pattern/PatternSamples.h"

namespace mt {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Only a PatternFileError is turned into text; another exception type passes through and fails the
// test. An action that throws nothing gives "(no error)", which matches none of the expected
// messages.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PatternFileError& error) {
        return error.what();
    }
    return "(no error)";
}

// Directory order is unspecified, so the names are sorted to let ElementsAre compare them in a
// fixed order. Subfolders are listed too.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Binary mode keeps the bytes as they are on disk, without line-end translation. A file that can't
// be opened reads as an empty string.
std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class WindowsPatternFiles : public ::testing::Test {
  protected:
    WindowsPatternFiles() {
        // Process id and tick count keep runs that overlap in separate folders.
        folder =
            fs::temp_directory_path() / ("mt-pattern-" + std::to_string(::GetCurrentProcessId()) +
                                         "-" + std::to_string(::GetTickCount64()));
        fs::create_directories(folder);
    }
    ~WindowsPatternFiles() override {
        // The error_code overloads keep the destructor from throwing, also when a test made no
        // "p.mid".
        std::error_code ignored;
        // Windows refuses to delete a read-only file, so write access comes back before the folder
        // is removed.
        fs::permissions(folder / "p.mid", fs::perms::owner_all, ignored);
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    WindowsFileAccess files;
    // Index 3 is "ExtremesOfEveryList", so a change in the order of SamplePatterns changes what is
    // saved here.
    PatternData pattern = test::SamplePatterns().at(3).Pattern;
};

TEST_F(WindowsPatternFiles, SavedFileOpensAsTheSamePatternAndReplacesTheOldOne) {
    const fs::path file = folder / "beat one.mid";
    SavePatternFile(files, file, PatternData{});
    // The second save meets an existing file, so the pattern read back shows that it was replaced.
    SavePatternFile(files, file, pattern);
    const OpenedPattern opened = OpenPatternFile(files, file);
    EXPECT_TRUE(SameKeptSettings(opened.Pattern, pattern));
    EXPECT_THAT(Listing(folder), ElementsAre("beat one.mid")) << "no temporary file left";
}

TEST_F(WindowsPatternFiles, OpenAndSaveSayWhyWithTheSystemsOwnReason) {
    const fs::path missing = folder / "missing.mid";
    const std::string openMessage = MessageOf([&] { OpenPatternFile(files, missing); });
    EXPECT_THAT(openMessage, HasSubstr("Could not open \"" + missing.string() + "\": "));
    // Windows' own message texts usually end with a period and a line break; these checks want
    // exactly one period and no break.
    EXPECT_THAT(openMessage, ::testing::EndsWith(".")) << openMessage;
    EXPECT_THAT(openMessage, ::testing::Not(HasSubstr(".."))) << openMessage;
    EXPECT_THAT(openMessage, ::testing::Not(HasSubstr("\n"))) << openMessage;

    const fs::path inMissingFolder = folder / "gone" / "p.mid";
    EXPECT_THAT(MessageOf([&] { SavePatternFile(files, inMissingFolder, pattern); }),
                HasSubstr("Could not save \"" + inMissingFolder.string() + "\": "));
    // An empty listing also shows that the failed save did not create "gone".
    EXPECT_THAT(Listing(folder), IsEmpty());
}

TEST_F(WindowsPatternFiles, AFailedSaveLeavesWhatWasThereAndNoTemporaryFile) {
    // A folder holding the target's name can't be replaced by a file.
    const fs::path over = folder / "folder.mid";
    fs::create_directory(over);
    EXPECT_THAT(MessageOf([&] { SavePatternFile(files, over, pattern); }),
                HasSubstr("Could not save \"" + over.string() + "\": "));
    EXPECT_TRUE(fs::is_directory(over));

    const fs::path file = folder / "p.mid";
    SavePatternFile(files, file, PatternData{});
    const std::string before = ReadText(file);
    // Without any write permission, Windows marks the file read-only.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_THAT(MessageOf([&] { SavePatternFile(files, file, pattern); }),
                HasSubstr("Could not save \"" + file.string() + "\": "));
    EXPECT_EQ(ReadText(file), before) << "a read-only file stays as it was";
    EXPECT_THAT(Listing(folder), ElementsAre("folder.mid", "p.mid"));
}

}  // namespace
}  // namespace mt
