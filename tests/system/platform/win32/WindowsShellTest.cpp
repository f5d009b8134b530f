/*
 * Checks how the registered http command is read from the registry and how a program is started
 * from it. The table of cases writes raw registry bytes into a sandbox and compares the UTF-8
 * text, or its absence, that comes back. The launch test starts a real helper process, which
 * inherits an environment variable naming a log file, then polls for that file to see the command
 * line that arrived. Sandbox and variable must be in place before the lookup or launch that
 * depends on them.
 */
#include "system/platform/win32/WindowsShell.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "system/WebPageLauncher.h"
#include "tests/support/Win32RegistrySandbox.h"

namespace mt {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCommandKey = "http\\shell\\open\\command";

// Two bytes per UTF-16 unit, low byte first, as the registry stores text: U+00E4 becomes E4 00,
// and U+1F310, a surrogate pair, becomes 3C D8 10 DF.
std::vector<std::uint8_t> Utf16Text(std::u16string text, bool withNul = true) {
    std::vector<std::uint8_t> data;
    for (char16_t unit : text) {
        data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (withNul) {
        data.push_back(0);
        data.push_back(0);
    }
    return data;
}

struct LookupCase {
    const char* Name;
    std::optional<RegistryValue> Stored;  // the key's value; none: no key at all
    // No value means no command was found; a stored but empty text is expected as an empty string
    // instead.
    std::optional<std::string> Expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's bytes.
void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.Name;
}

class RegisteredHttpCommandTest : public ::testing::TestWithParam<LookupCase> {
  protected:
    // Declared before the shell, so it is constructed first and destroyed last.
    test::Win32RegistrySandbox sandbox;
    WindowsShell shell;
};

TEST_P(RegisteredHttpCommandTest, IsTheDefaultValueAsStored) {
    const LookupCase& c = GetParam();
    if (c.Stored) {
        sandbox.PutValue(RegistryRoot::ClassesRoot, kCommandKey, *c.Stored);
    }
    EXPECT_EQ(shell.RegisteredHttpCommand(), c.Expected);
}

// CutAtTheFirstNul passes its length, 12 units (7 of quoted name, the NUL, 4 of junk), because a
// string built from the bare literal would already end at the NUL. The closing lambda makes each
// Name part of a test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Values, RegisteredHttpCommandTest,
    ::testing::Values(
        LookupCase{"NoKey", std::nullopt, std::nullopt},
        LookupCase{"OnlyANamedValue", RegistryValue{"Other", REG_SZ, Utf16Text(u"\"a.exe\"")},
                   std::nullopt},
        LookupCase{"Text", RegistryValue{"", REG_SZ, Utf16Text(u"\"C:\\Web\\b.exe\" -url \"%1\"")},
                   "\"C:\\Web\\b.exe\" -url \"%1\""},
        // Expandable text is used as read: the shell is given the path unexpanded.
        LookupCase{"ExpandableText",
                   RegistryValue{"", REG_EXPAND_SZ, Utf16Text(u"\"%ProgramFiles%\\b.exe\" \"%1\"")},
                   "\"%ProgramFiles%\\b.exe\" \"%1\""},
        LookupCase{"NotAscii",
                   RegistryValue{"", REG_SZ, Utf16Text(u"\"C:\\Br\u00E4use\\\U0001F310.exe\"")},
                   "\"C:\\Br\xC3\xA4use\\\xF0\x9F\x8C\x90.exe\""},
        LookupCase{"WithoutItsNul", RegistryValue{"", REG_SZ, Utf16Text(u"\"b.exe\"", false)},
                   "\"b.exe\""},
        LookupCase{"CutAtTheFirstNul",
                   RegistryValue{"", REG_SZ, Utf16Text(std::u16string(u"\"b.exe\"\0junk", 12))},
                   "\"b.exe\""},
        LookupCase{"Empty", RegistryValue{"", REG_SZ, {}}, ""},
        LookupCase{"EmptyText", RegistryValue{"", REG_SZ, Utf16Text(u"")}, ""}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.Name; });

TEST(WindowsShellTest, AValueThatIsNotTextRaisesTheRegistryMessage) {
    test::Win32RegistrySandbox sandbox;
    // Four bytes are a well-formed REG_DWORD, so the type is what gets refused, not the size.
    sandbox.PutValue(RegistryRoot::ClassesRoot, kCommandKey, {"", REG_DWORD, {1, 0, 0, 0}});
    WindowsShell shell;
    try {
        shell.RegisteredHttpCommand();
        FAIL() << "expected ShellLookupError";
    } catch (const ShellLookupError& error) {
        EXPECT_STREQ(error.what(), "Invalid data type for ''");
    }
}

// The probe program stands in for the browser: it writes down how it was started.
class ShellProbe {
  public:
    ShellProbe() {
        wchar_t folder[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, folder);
        // The process id separates test processes running at once, the counter separates probes
        // within one.
        log_ = fs::path(folder) / ("mt-shell-probe-" + std::to_string(::GetCurrentProcessId()) +
                                   "-" + std::to_string(++count_) + ".log");
        // WaitForStarts takes the file's existence as the sign of a start, so a leftover log would
        // pass for one.
        fs::remove(log_);
        ::SetEnvironmentVariableW(L"MT_SHELL_PROBE_LOG", log_.wstring().c_str());
    }
    ~ShellProbe() {
        ::SetEnvironmentVariableW(L"MT_SHELL_PROBE_LOG", nullptr);
        // The overload with an error code does not throw; an exception leaving a destructor would
        // end the test program.
        std::error_code ignored;
        fs::remove(log_, ignored);
    }
    // A copy's destructor would clear the variable and delete the log while the original still
    // needs both.
    ShellProbe(const ShellProbe&) = delete;
    ShellProbe& operator=(const ShellProbe&) = delete;

    static std::string Program() {
        std::string path = MT_SHELL_PROBE;
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    }

    // The command lines of the probe's starts so far, once one has been written; empty when none
    // came within a generous time (a start is not instant, and the machine may be busy).
    std::vector<std::string> WaitForStarts() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(log_) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<std::string> lines;
        // After a timeout there is no file to open, so the loop reads nothing and the result stays
        // empty.
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    static inline int count_ = 0;
    fs::path log_;
};

// The size check comes first because the subtraction is unsigned: for a shorter text it would wrap
// and compare would throw.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The whole way of the donate image's click on Windows: the registered program is found in the
// registry and started through the shell with the address as its parameters, unchanged.
TEST(WindowsShellTest, TheRegisteredProgramIsStartedWithTheAddress) {
    test::Win32RegistrySandbox sandbox;
    const std::string command = "\"" + ShellProbe::Program() + "\" -osint -url \"%1\"";
    sandbox.PutValue(RegistryRoot::ClassesRoot, kCommandKey,
                     {"", REG_SZ, Utf16Text(std::u16string(command.begin(), command.end()))});
    // Must exist before the launch: a child process gets its environment when it starts.
    ShellProbe probe;
    WindowsShell shell;
    WebPageLauncher launcher(shell);
    // The ampersand and the space would reveal escaping or splitting on the way.
    const std::string url = "https://www.ferrowick.example/donate?a=1&b=two words";

    ASSERT_TRUE(launcher.OpenWebPage(url));
    const std::vector<std::string> starts = probe.WaitForStarts();
    // Fatal because starts[0] is read next; a second logged start would fail here too.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(EndsWith(starts[0], " " + url)) << starts[0];
    EXPECT_EQ(starts[0].find("-osint"), std::string::npos)
        << "the registration's own arguments are not passed: " << starts[0];
}

TEST(WindowsShellTest, AProgramThatCannotStartIsReported) {
    WindowsShell shell;
    EXPECT_FALSE(shell.ExecuteProgram("C:\\no such folder\\no such program.exe", "x"));
}

}  // namespace
}  // namespace mt
