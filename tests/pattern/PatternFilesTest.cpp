/*
 * Tests saving and opening patterns on a real file system, together with the messages a user gets
 * when either fails. The fixture's tests work in a temporary folder through PosixFileAccess and
 * look at the pattern read back, the raw bytes, the permissions or the folder's listing. A failed
 * save must leave the content that was there before as it was. Tests that change the process's
 * limits or mask, or the folder's permissions, put them back before they check the results.
 */
#include "pattern/PatternFiles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pattern/platform/posix/PosixFileAccess.h"
#include "tests/pattern/PatternSamples.h"
#include "tests/settings/TempFolder.h"
#include "tests/support/ThrowawayUser.h"

namespace mt {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Turns the expected exception into text that can be compared. "(no error)" makes a call that
// wrongly succeeds fail the comparison, and an exception of another type passes through and fails
// the test.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const PatternFileError& error) {
        return error.what();
    }
    return "(no error)";
}

// Names of everything in the folder, to see that no temporary file is left behind.
std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class PatternFiles : public ::testing::Test {
  protected:
    test::TempFolder temp;
    PosixFileAccess files;
    // Tests that replace a file use PatternData{} as the other content, so they can tell old from
    // new just as long as this sample differs from the defaults.
    PatternData pattern = test::SamplePatterns().at(3).Pattern;
};

TEST_F(PatternFiles, SavedFileOpensAsTheSamePatternAndLeavesNothingElse) {
    const fs::path file = temp.path() / "beat one.mid";
    SavePatternFile(files, file, pattern);
    const OpenedPattern opened = OpenPatternFile(files, file);
    EXPECT_TRUE(SameKeptSettings(opened.Pattern, pattern));
    EXPECT_EQ(NotKeptMessage(file, opened), "");
    EXPECT_THAT(Listing(temp.path()), ::testing::ElementsAre("beat one.mid"));
}

TEST_F(PatternFiles, ANewFileGetsTheUsersPermissionsAndAReplacedOneKeepsItsOwn) {
    const fs::path file = temp.path() / "p.mid";
    // The mask belongs to the whole process, so it is changed just around the save. The usual 0666
    // of a new file less 022 gives 0644.
    const mode_t oldMask = ::umask(022);
    SavePatternFile(files, file, pattern);
    ::umask(oldMask);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    SavePatternFile(files, file, PatternData{});
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_TRUE(SameKeptSettings(OpenPatternFile(files, file).Pattern, PatternData{}));
}

TEST_F(PatternFiles, OpenNamesTheFileAndTheReason) {
    const fs::path missing = temp.path() / "missing.mid";
    EXPECT_EQ(MessageOf([&] { OpenPatternFile(files, missing); }),
              "Could not open \"" + missing.string() + "\": No such file or directory.");
    EXPECT_EQ(MessageOf([&] { OpenPatternFile(files, temp.path()); }),
              "Could not open \"" + temp.path().string() + "\": Is a directory.");

    const fs::path text = temp.path() / "notes.txt";
    test::WriteText(text, "C D E F G");
    EXPECT_EQ(MessageOf([&] { OpenPatternFile(files, text); }),
              "Could not open \"" + text.string() + "\": it is not a MIDI file.");

    const fs::path large = temp.path() / "large.mid";
    // The file starts like a MIDI file and is one byte over the limit, so its size is the reason
    // to refuse it. resize_file fills the rest with zeros.
    test::WriteText(large, "MThd");
    fs::resize_file(large, kMaxPatternFileBytes + 1);
    EXPECT_EQ(MessageOf([&] { OpenPatternFile(files, large); }),
              "Could not open \"" + large.string() + "\": it is larger than 1 MiB.");
}

TEST_F(PatternFiles, SaveIntoAMissingFolderSaysWhyAndMakesNothing) {
    const fs::path file = temp.path() / "gone" / "p.mid";
    EXPECT_EQ(MessageOf([&] { SavePatternFile(files, file, pattern); }),
              "Could not save \"" + file.string() + "\": No such file or directory.");
    EXPECT_THAT(Listing(temp.path()), ::testing::IsEmpty());
}

TEST_F(PatternFiles, SaveOverAFolderLeavesTheFolderAndNoTemporaryFile) {
    const fs::path folder = temp.path() / "folder.mid";
    fs::create_directory(folder);
    // The file inside shows afterwards that the folder's content was not touched.
    test::WriteText(folder / "inside", "kept");
    EXPECT_THAT(MessageOf([&] { SavePatternFile(files, folder, pattern); }),
                HasSubstr("Could not save \"" + folder.string() + "\": "));
    EXPECT_EQ(test::ReadText(folder / "inside"), "kept");
    EXPECT_THAT(Listing(temp.path()), ::testing::ElementsAre("folder.mid"));
}

// A full disk, for real: a limit on the size of the files this process writes makes the write
// fail as a full disk does, as root too.
TEST_F(PatternFiles, AFailedWriteLeavesTheOldFileWholeAndSaysWhy) {
    const fs::path file = temp.path() / "p.mid";
    SavePatternFile(files, file, PatternData{});
    const std::string before = test::ReadText(file);

    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process; when it is ignored,
    // the write fails with EFBIG, "File too large". So the signal is ignored before the limit
    // drops, and the limit is raised again before the old handler returns.
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Just the soft limit is lowered, since a process without privileges can raise that again up
    // to the hard limit. 64 bytes are too few for a pattern file, whose settings alone take 114.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string message = MessageOf([&] { SavePatternFile(files, file, pattern); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(message, "Could not save \"" + file.string() + "\": File too large.");
    EXPECT_EQ(test::ReadText(file), before);
    EXPECT_THAT(Listing(temp.path()), ::testing::ElementsAre("p.mid"));
}

TEST_F(PatternFiles, AFolderWithoutWritePermissionRefusesTheSave) {
    // Root writes into any folder.
    if (test::RerunAsThrowawayUser()) {
        return;
    }
    const fs::path file = temp.path() / "p.mid";
    SavePatternFile(files, file, PatternData{});
    const std::string before = test::ReadText(file);
    // Without write permission on the folder no file can be created or renamed in it, though p.mid
    // itself could still be written. The refusal therefore shows that a save does not simply write
    // into the old file.
    fs::permissions(temp.path(), fs::perms::owner_read | fs::perms::owner_exec);
    const std::string message = MessageOf([&] { SavePatternFile(files, file, pattern); });
    // Give the permission back before the checks, so that the folder can be emptied again even
    // when one of them fails.
    fs::permissions(temp.path(), fs::perms::owner_all);
    EXPECT_EQ(message, "Could not save \"" + file.string() + "\": Permission denied.");
    EXPECT_EQ(test::ReadText(file), before);
}

TEST(PatternNotKeptMessage, ListsEverythingInOneSentence) {
    // The entries are joined in their order with "; " and closed with a period. The path is just
    // text here, so no file needs to exist.
    OpenedPattern opened;
    opened.NotKept = {"2 notes on channels other than 1", "1 note after the first measure"};
    EXPECT_EQ(NotKeptMessage("/home/u/song.mid", opened),
              "Opened \"/home/u/song.mid\", but the grid could not keep 2 notes on channels other "
              "than 1; 1 note after the first measure.");
}

}  // namespace
}  // namespace mt
