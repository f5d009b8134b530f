/*
 * Drives WebPageLauncher through a recording Shell, so no browser starts and the registered
 * command is whatever a test assigns. OpenWebPage is expected to fetch that command from the
 * shell, take the text between its first two quotes as the program and hand the address over as
 * the parameters. Each test sets the fake's fields before the call and reads Runs afterwards to
 * see what would have been started. The table covers how a command is parsed; the other tests
 * cover a lookup that throws, addresses full of shell metacharacters and the replaceable donation
 * page.
 */
#include "system/WebPageLauncher.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mt {
namespace {

// A shell whose registration is set by the test and which records what it is asked to start.
class FakeShell : public Shell {
  public:
    struct Started {
        std::string Program;
        std::string Parameters;
    };

    std::optional<std::string> Registered;
    bool RegisteredIsText = true;
    std::vector<Started> Runs;

    std::optional<std::string> RegisteredHttpCommand() override {
        if (!RegisteredIsText) {
            // Thrown before Registered is looked at, so a test can have a usable command in place
            // and still get the lookup failure.
            throw ShellLookupError::InvalidDataType("");
        }
        return Registered;
    }

    bool ExecuteProgram(const std::string& program, const std::string& parameters) override {
        Runs.push_back({program, parameters});
        // Success every time: a false from OpenWebPage in these tests cannot come from a failed
        // start.
        return true;
    }
};

constexpr const char* kUrl = "https://www.ferrowick.example/donate";

struct CommandCase {
    const char* Name;
    std::optional<std::string> Registered;
    bool Opened;
    const char* Program;  // what is started; unused when nothing is
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.Name;
}

class RegisteredCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(RegisteredCommandTest, StartsTheProgramBetweenTheFirstTwoQuotesOrNothing) {
    const CommandCase& c = GetParam();
    FakeShell shell;
    shell.Registered = c.Registered;
    WebPageLauncher launcher(shell);

    EXPECT_EQ(launcher.OpenWebPage(kUrl), c.Opened);

    if (c.Opened) {
        // The size is asserted first, because reading Runs[0] of an empty vector is undefined.
        ASSERT_EQ(shell.Runs.size(), 1u);
        EXPECT_EQ(shell.Runs[0].Program, c.Program);
        EXPECT_EQ(shell.Runs[0].Parameters, kUrl);
    } else {
        EXPECT_TRUE(shell.Runs.empty());
    }
}

// In ThirdQuoteEndsNothing the first two quotes are at positions 0 and 9, so the program is the
// eight characters between them, C:\a.exe, and the rest is ignored. The names become part of the
// test names, so they must be unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Commands, RegisteredCommandTest,
    testing::Values(
        // The registration's own arguments after the path never reach the program.
        CommandCase{"QuotedPathWithArguments",
                    R"("C:\Program Files\Browser\browser.exe" -osint -url "%1")", true,
                    R"(C:\Program Files\Browser\browser.exe)"},
        CommandCase{"XdgOpenForm", R"("/usr/bin/xdg-open" "%1")", true, "/usr/bin/xdg-open"},
        CommandCase{"TextBeforeTheFirstQuoteIsDropped", R"(run "C:\b.exe" "%1")", true,
                    R"(C:\b.exe)"},
        CommandCase{"ThirdQuoteEndsNothing", R"("C:\a.exe"b")", true, R"(C:\a.exe)"},
        // Without a quoted path there is nothing to start; the page is not reported as opened.
        CommandCase{"NoQuotes", R"(C:\Browser\browser.exe %1)", false, ""},
        CommandCase{"OneQuote", R"("C:\Browser\browser.exe %1)", false, ""},
        CommandCase{"EmptyQuotedPath", R"("" "%1")", false, ""},
        CommandCase{"EmptyValue", std::string(), false, ""},
        CommandCase{"MissingKey", std::nullopt, false, ""}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.Name; });

TEST(WebPageLauncherTest, NonTextRegistrationRaisesTheRegistryMessageAndStartsNothing) {
    FakeShell shell;
    // A command that would parse, so the empty Runs at the end is due to the exception alone.
    shell.Registered = R"("/usr/bin/xdg-open" "%1")";
    shell.RegisteredIsText = false;
    WebPageLauncher launcher(shell);

    try {
        launcher.OpenWebPage(kUrl);
        FAIL() << "expected ShellLookupError";
    } catch (const ShellLookupError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for ''");
    }
    EXPECT_TRUE(shell.Runs.empty());
}

TEST(WebPageLauncherTest, AddressReachesTheProgramUnchangedAsItsParameters) {
    const std::vector<std::string> urls{
        "https://example.org/a b?x=1&y=2",
        R"(https://example.org/"quoted" 'single')",
        "https://example.org/;rm -rf ~;$(reboot)`id`|cat",
    };
    for (const std::string& url : urls) {
        // A fresh shell for each address keeps Runs at one entry, the one for this address.
        FakeShell shell;
        shell.Registered = R"("/usr/bin/xdg-open" "%1")";
        WebPageLauncher launcher(shell);

        EXPECT_TRUE(launcher.OpenWebPage(url));
        ASSERT_EQ(shell.Runs.size(), 1u);
        EXPECT_EQ(shell.Runs[0].Parameters, url);
    }
}

TEST(WebPageLauncherTest, DonationPageIsADefaultTheCallerCanReplace) {
    WebPageSettings settings;
    EXPECT_EQ(settings.DonationPageUrl, kDefaultDonationPageUrl);
    // Searching backwards from position 0 can only match at the very start, so 0 means the address
    // begins with https.
    EXPECT_EQ(settings.DonationPageUrl.rfind("https://", 0), 0u);

    settings.DonationPageUrl = "https://other.example/give";
    FakeShell shell;
    shell.Registered = R"("/usr/bin/xdg-open" "%1")";
    WebPageLauncher(shell).OpenWebPage(settings.DonationPageUrl);
    ASSERT_EQ(shell.Runs.size(), 1u);
    EXPECT_EQ(shell.Runs[0].Parameters, "https://other.example/give");
}

}  // namespace
}  // namespace mt
