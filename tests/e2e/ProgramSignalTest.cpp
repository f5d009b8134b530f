// The program's own binary, started as a user starts it (no test hooks; offscreen windows, the
// settings in a temporary configuration folder), ended by a terminating signal: it must end in
// order, with exit code 0, and keep its position and device for the next start.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/ChildProcess.h"

namespace mt {
namespace {

constexpr std::int32_t kNothing = -99999;

class ProgramProcess : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(config.isValid());
        ASSERT_TRUE(runtime.isValid());
        store = std::make_shared<FileRegistryStore>(config.path().toStdString() + "/MidiTronkel");
    }

    void Start() {
        program = std::make_unique<test::ChildProcess>(
            MIDITRONKEL_PROGRAM, std::vector<std::string>{},
            std::vector<std::string>{
                "QT_QPA_PLATFORM=offscreen",
                "XDG_CONFIG_HOME=" + config.path().toStdString(),
                "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
                // No JACK server of anyone else's is reached, nor started.
                "JACK_DEFAULT_SERVER=miditronkel-no-such-server",
                "JACK_NO_START_SERVER=1",
            });
        ASSERT_TRUE(program->Started());
    }

    std::int32_t Stored(const char* name) {
        return CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, name, kNothing);
    }

    QTemporaryDir config;
    QTemporaryDir runtime;
    std::shared_ptr<FileRegistryStore> store;
    std::unique_ptr<test::ChildProcess> program;
};

TEST_P(ProgramProcess, EndsInOrderOnTheSignalAndKeepsItsPositionForTheNextStart) {
    // A position kept by an earlier run: the program starts there and stores it again.
    CreateEasyRegistry1(store)->WriteSetting(kSettingsSection, kSettingFormTop, 120);
    CreateEasyRegistry1(store)->WriteSetting(kSettingsSection, kSettingFormLeft, 32767);
    Start();
    // Not killed before it can handle the signal.
    ASSERT_TRUE(program->WaitUntilHandled(GetParam())) << "the program never set up its handler";
    ASSERT_EQ(::kill(program->Pid(), GetParam()), 0);
    const int status = program->WaitForEnd();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Stored(kSettingFormTop), 120);
    EXPECT_EQ(Stored(kSettingFormLeft), 50);
    EXPECT_EQ(Stored(kSettingDevice), 0);
}

INSTANTIATE_TEST_SUITE_P(TerminatingSignals, ProgramProcess,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT    ? "SIGINT"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

}  // namespace
}  // namespace mt
