#include "system/platform/posix/PosixShell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/WebPageLauncher.h"

namespace mt {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "miditronkel-shell-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

void WriteFile(const fs::path& path, const std::string& text, fs::perms perms) {
    std::ofstream(path) << text;
    fs::permissions(path, perms);
}

constexpr fs::perms kExecutable = fs::perms::owner_all;
constexpr fs::perms kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

// Writes its arguments, each ended by a NUL, next to itself; the rename makes the file appear
// whole or not at all.
constexpr const char* kArgvRecorder =
    "#!/bin/sh\n"
    "out=\"$(dirname \"$0\")/argv\"\n"
    "for a in \"$0\" \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\" && mv \"$out.tmp\" "
    "\"$out\"\n";

// The arguments the recorder received, $0 first. The program runs detached, so its file may take
// a moment; the deadline only keeps a broken start from hanging the test.
std::vector<std::string> AwaitRecordedArgv(const fs::path& folder) {
    const fs::path file = folder / "argv";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> argv;
    std::string arg;
    while (std::getline(text, arg, '\0')) {
        argv.push_back(arg);
    }
    return argv;
}

// True when this process has no child left, neither running nor a zombie.
bool NoChildLeft() {
    return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

TEST(PosixShellTest, RegisteredCommandIsTheFirstExecutableOpenerOnTheSearchPath) {
    TempDir empty, notExecutable, asFolder, first, second;
    WriteFile(notExecutable.Path() / "xdg-open", kArgvRecorder, kNotExecutable);
    fs::create_directory(asFolder.Path() / "xdg-open");
    WriteFile(first.Path() / "xdg-open", kArgvRecorder, kExecutable);
    WriteFile(second.Path() / "xdg-open", kArgvRecorder, kExecutable);

    PosixShell shell(empty.Path().string() + "::" + notExecutable.Path().string() + ":" +
                     asFolder.Path().string() + ":" + first.Path().string() +
                     "/:" + second.Path().string());

    EXPECT_EQ(shell.RegisteredHttpCommand(),
              "\"" + (first.Path() / "xdg-open").string() + "\" \"%1\"");
}

// Works in another folder for the length of a test, as a user who starts the program there.
class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : before_(fs::current_path()) {
        fs::current_path(folder);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;
    ~InFolder() { fs::current_path(before_); }

  private:
    fs::path before_;
};

// A program called xdg-open in the folder the user started from must never receive the address:
// only absolute directories of the search path are searched, and one whose name holds a '"'
// cannot be written into the quoted command.
TEST(PosixShellTest, OnlyAbsoluteDirectoriesWithoutQuotesAreSearched) {
    TempDir here, good;
    WriteFile(here.Path() / "xdg-open", kArgvRecorder, kExecutable);
    fs::create_directory(here.Path() / "bin");
    WriteFile(here.Path() / "bin" / "xdg-open", kArgvRecorder, kExecutable);
    const fs::path quoted = here.Path() / "with\"quote";
    fs::create_directory(quoted);
    WriteFile(quoted / "xdg-open", kArgvRecorder, kExecutable);
    WriteFile(good.Path() / "xdg-open", kArgvRecorder, kExecutable);
    InFolder inHere(here.Path());

    const std::string relative[] = {".",     "",     "bin",
                                    "./bin", "bin/", "../" + here.Path().filename().string()};
    for (const std::string& entry : relative) {
        EXPECT_EQ(PosixShell(entry).RegisteredHttpCommand(), std::nullopt) << entry;
        EXPECT_EQ(PosixShell(entry + ":" + good.Path().string()).RegisteredHttpCommand(),
                  "\"" + (good.Path() / "xdg-open").string() + "\" \"%1\"")
            << entry;
    }
    EXPECT_EQ(PosixShell(quoted.string()).RegisteredHttpCommand(), std::nullopt);
    EXPECT_EQ(PosixShell(quoted.string() + "::.:" + good.Path().string()).RegisteredHttpCommand(),
              "\"" + (good.Path() / "xdg-open").string() + "\" \"%1\"");
    EXPECT_EQ(PosixShell(here.Path().string()).RegisteredHttpCommand(),
              "\"" + (here.Path() / "xdg-open").string() + "\" \"%1\"")
        << "the same folder given absolutely is an ordinary entry";
}

TEST(PosixShellTest, NoOpenerOnTheSearchPathMeansNothingRegistered) {
    TempDir empty;
    EXPECT_EQ(PosixShell(empty.Path().string()).RegisteredHttpCommand(), std::nullopt);
    EXPECT_EQ(PosixShell("").RegisteredHttpCommand(), std::nullopt);
}

// The real path a click takes: the opener found on the search path gets the address as its one
// argument, however many shell metacharacters it holds, and no child process is left behind.
TEST(PosixShellTest, OpenWebPageStartsTheOpenerWithTheAddressAsOneArgument) {
    TempDir folder;
    const fs::path opener = folder.Path() / "xdg-open";
    WriteFile(opener, kArgvRecorder, kExecutable);
    PosixShell shell(folder.Path().string());
    const std::string url =
        R"(https://example.org/a b?q="x" 'y';touch pwned;$(touch pwned2)`id`|cat&&echo %1)";

    EXPECT_TRUE(WebPageLauncher(shell).OpenWebPage(url));
    EXPECT_TRUE(NoChildLeft());

    const std::vector<std::string> argv = AwaitRecordedArgv(folder.Path());
    ASSERT_EQ(argv.size(), 2u) << "argv file missing or with the wrong number of arguments";
    EXPECT_EQ(argv[0], opener.string());
    EXPECT_EQ(argv[1], url);
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists("pwned2"));
}

TEST(PosixShellTest, ProgramThatCannotStartIsReportedAndLeavesNoChild) {
    TempDir folder;
    const fs::path notExecutable = folder.Path() / "plain";
    WriteFile(notExecutable, kArgvRecorder, kNotExecutable);
    PosixShell shell(folder.Path().string());

    EXPECT_FALSE(shell.ExecuteProgram((folder.Path() / "missing").string(), "https://a.example"));
    EXPECT_FALSE(shell.ExecuteProgram(notExecutable.string(), "https://a.example"));
    EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace mt
