#pragma once

// Root passes every permission check, so a test of what happens when the system refuses access
// means nothing as root, and CI runs as root. As root, such a test runs itself again in a child
// process under a uid that no account has, with a temporary folder that uid owns as its TMPDIR
// and HOME; as any other user it simply goes on. Usage, first thing in the test:
//
//     if (test::RerunAsThrowawayUser()) return;
//
// Both processes report to the same test: the child's outcome (and output, on a failure) becomes
// a failure of the parent's test.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace mt::test {

namespace throwaway_detail {

namespace fs = std::filesystem;

inline uid_t FreeUid() {
    uid_t uid = 64101;
    while (::getpwuid(uid) != nullptr || ::getgrgid(uid) != nullptr) {
        ++uid;
    }
    return uid;
}

// The sanitizers read their suppression files in the child: copies the child can read.
inline std::string WithReadableSuppressions(const std::string& options, const fs::path& folder,
                                            int& copies) {
    const std::string key = "suppressions=";
    std::string result;
    std::size_t start = 0;
    for (bool first = true; start <= options.size(); first = false) {
        std::size_t end = options.find(':', start);
        if (end == std::string::npos) {
            end = options.size();
        }
        std::string option = options.substr(start, end - start);
        if (option.rfind(key, 0) == 0) {
            const fs::path copy = folder / ("suppressions-" + std::to_string(++copies));
            fs::copy_file(option.substr(key.size()), copy);
            fs::permissions(copy,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
            option = key + copy.string();
        }
        result += (first ? "" : ":") + option;
        start = end + 1;
    }
    return result;
}

class Folder {
  public:
    Folder() {
        std::string pattern = "/tmp/mt-throwaway-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        }
        path_ = pattern;
        // Readable for the child, which finds its copy of the test program here.
        fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

}  // namespace throwaway_detail

// Returns false when not running as root: the caller runs the test itself. As root it runs the
// current test in a child as a throw-away uid, records any failure of the child here and returns
// true.
inline bool RerunAsThrowawayUser() {
    namespace fs = throwaway_detail::fs;
    if (::geteuid() != 0) {
        return false;
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter =
        std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    const uid_t uid = throwaway_detail::FreeUid();

    // The test program itself may lie in a folder the uid cannot enter (a build tree below
    // /root): the child runs a copy.
    throwaway_detail::Folder folder;
    const fs::path program = folder.path() / "test-program";
    fs::copy_file("/proc/self/exe", program);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const fs::path home = folder.path() / "home";
    fs::create_directory(home);
    fs::permissions(home, fs::perms::owner_all);
    if (::chown(home.c_str(), uid, uid) != 0) {
        ADD_FAILURE() << "cannot give the temporary folder to uid " << uid << ": "
                      << std::strerror(errno);
        return true;
    }

    // Everything the child needs is made before the fork: after it only system calls run.
    std::vector<std::string> environment;
    int copies = 0;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "TMPDIR" || name == "HOME" || name == "XDG_RUNTIME_DIR" ||
            name == "XDG_CONFIG_HOME") {
            continue;
        }
        if (name == "ASAN_OPTIONS" || name == "LSAN_OPTIONS" || name == "UBSAN_OPTIONS") {
            entry = name + "=" +
                    throwaway_detail::WithReadableSuppressions(entry.substr(name.size() + 1),
                                                               folder.path(), copies);
        }
        environment.push_back(entry);
    }
    environment.push_back("TMPDIR=" + home.string());
    environment.push_back("HOME=" + home.string());
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::string programText = program.string();
    std::string filterText = filter;
    char* argv[] = {programText.data(), filterText.data(), nullptr};

    int output[2];
    if (::pipe(output) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return true;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return true;
    }
    if (pid == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
            ::setresuid(uid, uid, uid) != 0 || ::chdir(home.c_str()) != 0) {
            ::_exit(126);
        }
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    ::close(output[1]);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(output[0], buffer, sizeof buffer)) != 0) {
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (errno != EINTR) {
            break;
        }
    }
    ::close(output[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        text.find("[  PASSED  ] 1 test.") != std::string::npos &&
                        text.find("[  SKIPPED ]") == std::string::npos;
    EXPECT_TRUE(passed) << "the test as uid " << uid << " (status " << status << "):\n" << text;
    return true;
}

}  // namespace mt::test
