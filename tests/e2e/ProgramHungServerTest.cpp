// The program's own binary playing into a JACK receiver when the server hangs (held still by
// SIGSTOP: it answers nothing and runs no cycle), with the receiver gone or still there: a
// terminating signal must still end the program, in order. Every wait for the server at the end
// is bounded; the notes have been handed over or are lost with the server.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/NoteLedger.h"
#include "tests/support/JackTestServer.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr auto kLimit = 30s;

// SIGSTOP on the server for as long as it lives.
class HeldServer {
  public:
    explicit HeldServer(pid_t pid) : pid_(pid) { ::kill(pid_, SIGSTOP); }
    ~HeldServer() { ::kill(pid_, SIGCONT); }
    HeldServer(const HeldServer&) = delete;
    HeldServer& operator=(const HeldServer&) = delete;

  private:
    pid_t pid_;
};

class ProgramOnAHungServer : public ::testing::TestWithParam<bool> {};

TEST_P(ProgramOnAHungServer, EndsOnATerminatingSignal) {
    const bool receiverGone = GetParam();
    test::JackTestServer server(1024);
    if (!server.Running()) {
        GTEST_SKIP() << "no JACK server for this test: " << server.Reason();
    }
    QTemporaryDir config;
    QTemporaryDir runtime;
    ASSERT_TRUE(config.isValid());
    ASSERT_TRUE(runtime.isValid());
    auto receiver = std::make_unique<test::JackMidiReceiver>("miditronkel-receiver");
    test::ChildProcess program(
        MIDITRONKEL_PLAYING_PROGRAM,
        {config.path().toStdString() + "/MidiTronkel", receiver->PortName(),
         config.path().toStdString() + "/sent.txt"},
        {"QT_QPA_PLATFORM=offscreen", "XDG_CONFIG_HOME=" + config.path().toStdString(),
         "XDG_RUNTIME_DIR=" + runtime.path().toStdString()});
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(program.WaitUntilHandled(SIGTERM)) << "the program never came up";

    const auto limit = std::chrono::steady_clock::now() + kLimit;
    while (test::NoteLedger::Of(receiver->WaitFor(0, 0ms)).noteOns < 2 &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(test::NoteLedger::Of(receiver->WaitFor(0, 0ms)).noteOns, 2)
        << "the program did not play";

    if (receiverGone) {
        receiver.reset();
    }
    {
        const HeldServer held(server.Pid());
        ASSERT_EQ(::kill(program.Pid(), SIGTERM), 0);
        const int status = program.WaitForEnd();
        ASSERT_NE(status, -1) << "the program did not end while the server hung";
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Receiver, ProgramOnAHungServer, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Gone" : "Staying");
                         });

}  // namespace
}  // namespace mt
