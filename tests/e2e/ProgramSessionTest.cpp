// The program under a session manager of the test's own, on a JACK server of the test's own: in
// process, where the test plays into a receiver, switches sessions and ends the program by
// SIGTERM; and the program's own binary, started as a session manager starts it.

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/NsmSession.h"
#include "app/Project1.h"
#include "midi/platform/PortNames.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "pattern/PatternFiles.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/NsmTestServer.h"
#include "ui/ErrorBox.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"

extern char** environ;

namespace mt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Arguments = std::vector<std::string>;

// Only bound how long a failing test waits.
constexpr auto kLimit = 30s;
constexpr int kPeriodFrames = 1024;

// Whether a JACK client of this name is on the server, asked by a client of the test's own.
class JackProbe {
  public:
    JackProbe() : client_(jack_client_open("session-probe", JackNoStartServer, nullptr)) {}
    ~JackProbe() {
        if (client_ != nullptr) {
            jack_client_close(client_);
        }
    }
    bool Joined() const { return client_ != nullptr; }
    bool HasClient(const std::string& name) const {
        char* uuid = jack_get_uuid_for_client_name(client_, name.c_str());
        if (uuid == nullptr) {
            return false;
        }
        jack_free(uuid);
        return true;
    }

  private:
    jack_client_t* client_;
};

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Note Ons heard and notes left sounding.
struct Heard {
    std::size_t noteOns = 0;
    int sounding = 0;
};
Heard Count(const std::vector<Bytes>& messages) {
    Heard heard;
    std::map<int, int> notes;
    for (const Bytes& message : messages) {
        if (message.size() == 3 && message[0] == 0x90) {
            ++heard.noteOns;
            ++notes[message[1]];
        } else if (message.size() == 3 && message[0] == 0x80) {
            --notes[message[1]];
        }
    }
    for (const auto& [note, count] : notes) {
        heard.sounding += count;
    }
    return heard;
}

// Waits until at least noteOns Note Ons have come and every note has ended, or the limit has
// passed; returns what came.
std::vector<Bytes> UntilSilent(test::JackMidiReceiver& receiver, std::size_t noteOns) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        std::vector<Bytes> heard = receiver.WaitFor(0, 0ms);
        const Heard counted = Count(heard);
        if ((counted.noteOns >= noteOns && counted.sounding == 0) ||
            std::chrono::steady_clock::now() >= end) {
            return heard;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// A pattern whose first steps sound longer than any test runs.
PatternData LongNotes(int steps, float bpm) {
    PatternData pattern;
    for (int step = 0; step < steps; ++step) {
        pattern.Steps[step].Plays = true;
        pattern.Steps[step].NoteLetter = step % 7;
        pattern.Steps[step].Duration = 22;  // 5000 ms, the longest of the list
    }
    pattern.Bpm = bpm;
    return pattern;
}

class SessionOnJack : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.Running()) << "no JACK server for this test: " << server.Reason();
        ASSERT_TRUE(sessions.isValid());
        ASSERT_TRUE(config.isValid());
    }
    void TearDown() override { SetOwnClientName(std::string(kOwnClientName)); }

    std::string SessionPath(const std::string& session, const std::string& clientId) {
        const fs::path folder = fs::path(sessions.path().toStdString()) / session;
        fs::create_directories(folder);
        return (folder / clientId).string();
    }

    test::JackTestServer server{kPeriodFrames};
    test::NsmTestServer manager;
    QTemporaryDir sessions;
    QTemporaryDir config;
};

TEST_F(SessionOnJack, TheSessionNamesTheJackClientASwitchRenamesItAndSigtermEndsEveryNote) {
    test::JackMidiReceiver receiver("session-receiver");
    JackProbe probe;
    ASSERT_TRUE(probe.Joined());
    const std::string first = SessionPath("first", "MidiTronkel.nONE");
    const std::string second = SessionPath("second", "MidiTronkel.nTWO");
    auto files = CreatePlatformFileAccess();
    SavePatternFile(*files, first + ".mid", LongNotes(4, 240));
    SavePatternFile(*files, second + ".mid", LongNotes(2, 300));
    const auto pump = [] { QCoreApplication::processEvents(); };

    Project1 program(std::make_unique<JackMidiPlatform>(),
                     std::make_shared<FileRegistryStore>(config.path().toStdString()), nullptr,
                     SessionOptions{manager.Url(), &SetOwnClientName, "miditronkel"});
    TMidiTronkel& window = *program.MidiTronkel;
    ASSERT_TRUE(manager.WaitForCount(1, pump));
    // Announced, and no JACK client yet under any name.
    EXPECT_FALSE(probe.HasClient("MidiTronkel"));
    EXPECT_FALSE(probe.HasClient("MidiTronkel.nONE"));
    manager.AcceptAnnounce();

    // Plays into the receiver until notes sound, in the session's first pattern.
    const auto playUntilSounding = [&](std::size_t noteOns) {
        const int index =
            window.MidiDeviceComboBox->findText(QString::fromStdString(receiver.PortName()));
        ASSERT_GE(index, 0);
        window.MidiDeviceComboBox->setCurrentIndex(index);
        window.Guarded([&window] { window.ButtonPlayClick(); });
        const auto end = std::chrono::steady_clock::now() + kLimit;
        while (Count(receiver.WaitFor(0, 0ms)).noteOns < noteOns &&
               std::chrono::steady_clock::now() < end) {
            QTest::qWait(5);
        }
    };

    manager.Open(first, "first", "MidiTronkel.nONE");
    ASSERT_TRUE(manager.WaitForCount(2, pump));
    EXPECT_EQ(manager.Received()[1].Arguments, (Arguments{"/nsm/client/open", "Session loaded"}));
    EXPECT_TRUE(probe.HasClient("MidiTronkel.nONE"));
    EXPECT_FALSE(probe.HasClient("MidiTronkel"));
    playUntilSounding(2);
    ASSERT_GE(Count(receiver.WaitFor(0, 0ms)).noteOns, 2u) << server.Log();

    // The switch: every note ends, the client comes back under the new name, the other
    // session's pattern is in the window.
    manager.Open(second, "second", "MidiTronkel.nTWO");
    ASSERT_TRUE(manager.WaitForCount(3, pump));
    EXPECT_EQ(manager.Received()[2].Arguments, (Arguments{"/nsm/client/open", "Session loaded"}));
    const Heard afterSwitch = Count(UntilSilent(receiver, 2));
    EXPECT_EQ(afterSwitch.sounding, 0) << "a note of the first session was left sounding";
    EXPECT_FALSE(probe.HasClient("MidiTronkel.nONE"));
    EXPECT_TRUE(probe.HasClient("MidiTronkel.nTWO"));
    EXPECT_TRUE(SameKeptSettings(window.PatternSnapshot(), LongNotes(2, 300)));

    // SIGTERM while notes sound: the program ends at once, without a dialog, every note ended.
    const std::size_t heardBefore = afterSwitch.noteOns;
    bool modalSeen = false;
    QTimer::singleShot(0, &window, [&] {
        playUntilSounding(heardBefore + 2);
        ::raise(SIGTERM);
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && qobject_cast<QDialog*>(top) != nullptr) {
                modalSeen = true;
                top->close();
            }
        }
    });
    watch.start(10);
    QTimer::singleShot(kLimit, &window, [] { QCoreApplication::quit(); });
    EXPECT_EQ(program.Run(), 0);
    watch.stop();
    EXPECT_FALSE(modalSeen);
    EXPECT_FALSE(window.isVisible());
    const std::vector<Bytes> heard = UntilSilent(receiver, heardBefore + 2);
    EXPECT_GE(Count(heard).noteOns, heardBefore + 2);
    EXPECT_EQ(Count(heard).sounding, 0) << "a note was left sounding at the end";
    // Nothing was saved that the session did not ask for, and nothing into the user's settings.
    EXPECT_FALSE(fs::exists(first + ".reg"));
    EXPECT_FALSE(fs::exists(second + ".reg"));
    EXPECT_TRUE(fs::is_empty(config.path().toStdString()));
}

// While the JACK transport is followed and led, the program's JACK client takes part in the
// server's cycle for it even with no device open; a session switch still renames the client (the
// session's connections are restored by its name), and following and leading go on under the new
// name: the transport still rolling plays the program again, and it is still the timebase master.
TEST_F(SessionOnJack, ASwitchRenamesTheJackClientWhileTheTransportIsFollowedAndLed) {
    test::JackMidiReceiver receiver("session-receiver");
    JackProbe probe;
    ASSERT_TRUE(probe.Joined());
    const std::string first = SessionPath("first", "MidiTronkel.nONE");
    const std::string second = SessionPath("second", "MidiTronkel.nTWO");
    auto files = CreatePlatformFileAccess();
    SavePatternFile(*files, first + ".mid", LongNotes(4, 240));
    SavePatternFile(*files, second + ".mid", LongNotes(2, 300));
    const auto pump = [] { QCoreApplication::processEvents(); };

    auto platform = std::make_unique<JackMidiPlatform>();
    std::shared_ptr<Transport> transport = platform->TransportControl();
    Project1 program(std::move(platform),
                     std::make_shared<FileRegistryStore>(config.path().toStdString()), nullptr,
                     SessionOptions{manager.Url(), &SetOwnClientName, "miditronkel"}, transport);
    TMidiTronkel& window = *program.MidiTronkel;
    ASSERT_TRUE(manager.WaitForCount(1, pump));
    manager.AcceptAnnounce();
    manager.Open(first, "first", "MidiTronkel.nONE");
    ASSERT_TRUE(manager.WaitForCount(2, pump));
    ASSERT_TRUE(probe.HasClient("MidiTronkel.nONE"));

    const auto chooseReceiver = [&] {
        const int index =
            window.MidiDeviceComboBox->findText(QString::fromStdString(receiver.PortName()));
        ASSERT_GE(index, 0);
        window.MidiDeviceComboBox->setCurrentIndex(index);
    };
    const auto waitForNoteOns = [&](std::size_t noteOns) {
        const auto end = std::chrono::steady_clock::now() + kLimit;
        while (Count(receiver.WaitFor(0, 0ms)).noteOns < noteOns &&
               std::chrono::steady_clock::now() < end) {
            QTest::qWait(5);
        }
        return Count(receiver.WaitFor(0, 0ms)).noteOns >= noteOns;
    };
    chooseReceiver();
    window.JackTempoMasterAction->trigger();
    window.FollowJackTransportAction->trigger();
    ASSERT_TRUE(window.JackTempoMasterAction->isChecked());
    ASSERT_TRUE(window.FollowJackTransportAction->isChecked());
    window.Guarded([&window] { window.ButtonPlayClick(); });  // the transport's Play
    ASSERT_TRUE(waitForNoteOns(2)) << server.Log();

    manager.Open(second, "second", "MidiTronkel.nTWO");
    ASSERT_TRUE(manager.WaitForCount(3, pump));
    EXPECT_EQ(manager.Received()[2].Arguments, (Arguments{"/nsm/client/open", "Session loaded"}));
    const Heard atSwitch = Count(UntilSilent(receiver, 2));
    EXPECT_EQ(atSwitch.sounding, 0) << "a note of the first session was left sounding";
    const auto renamed = [&] {
        return probe.HasClient("MidiTronkel.nTWO") && !probe.HasClient("MidiTronkel.nONE");
    };
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!renamed() && std::chrono::steady_clock::now() < end) {
        QTest::qWait(5);
    }
    EXPECT_TRUE(renamed()) << "the client under the second session's name only";
    EXPECT_TRUE(window.FollowJackTransportAction->isChecked());
    EXPECT_TRUE(window.JackTempoMasterAction->isChecked());
    EXPECT_TRUE(transport->IsMaster()) << "still the timebase master";
    chooseReceiver();
    EXPECT_TRUE(waitForNoteOns(atSwitch.noteOns + 2)) << "playing along again, still rolling";
    window.Guarded([&window] { window.ButtonStopClick(); });
    EXPECT_EQ(Count(UntilSilent(receiver, atSwitch.noteOns + 2)).sounding, 0);
}

// A session manager that never answers the announce (a stale NSM_URL): after a few seconds the
// program is a plain one, its JACK client under its own name, its devices listed, and Play
// reaches the receiver; an open that comes late still makes it the session's, under the
// session's name, every note ended on the way.
TEST_F(SessionOnJack, AManagerThatNeverAnswersLeavesAPlainProgramThatPlaysUntilALateOpen) {
    test::JackMidiReceiver receiver("session-receiver");
    JackProbe probe;
    ASSERT_TRUE(probe.Joined());
    const auto pump = [] { QCoreApplication::processEvents(); };
    Project1 program(std::make_unique<JackMidiPlatform>(),
                     std::make_shared<FileRegistryStore>(config.path().toStdString()), nullptr,
                     SessionOptions{manager.Url(), &SetOwnClientName, "miditronkel"});
    TMidiTronkel& window = *program.MidiTronkel;
    ASSERT_TRUE(manager.WaitForCount(1, pump));
    EXPECT_FALSE(probe.HasClient("MidiTronkel"));
    ErrorBox& report = window.DefaultErrorReport();
    ASSERT_TRUE(QTest::qWaitFor([&] { return report.IsOpen(); }, 30000)) << "nothing said";
    EXPECT_NE(report.OpenBox()->text().toStdString().find("does not answer"), std::string::npos);
    report.OpenBox()->close();

    const int index =
        window.MidiDeviceComboBox->findText(QString::fromStdString(receiver.PortName()));
    ASSERT_GE(index, 0) << "the device list is empty";
    EXPECT_TRUE(probe.HasClient("MidiTronkel"));
    window.MidiDeviceComboBox->setCurrentIndex(index);
    for (int step = 0; step < 4; ++step) {
        window.Controls().StepCheckBoxes[step]->setChecked(true);
        window.Controls().DurationBoxes[step]->SetItemIndex(22);  // 5000 ms: sounding still
    }
    window.Guarded([&window] { window.ButtonPlayClick(); });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Count(receiver.WaitFor(0, 0ms)).noteOns >= 2; }, 30000))
        << "Play sent nothing";

    const std::string path = SessionPath("late", "MidiTronkel.nLATE");
    manager.Open(path, "late", "MidiTronkel.nLATE");
    ASSERT_TRUE(manager.WaitForCount(2, pump));
    EXPECT_EQ(manager.Received()[1].Arguments, (Arguments{"/nsm/client/open", "Session loaded"}));
    EXPECT_EQ(Count(UntilSilent(receiver, 2)).sounding, 0) << "a note was left sounding";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return probe.HasClient("MidiTronkel.nLATE") && !probe.HasClient("MidiTronkel"); },
        30000))
        << "the client under the session's name only";
    EXPECT_FALSE(report.IsOpen()) << "said twice";
}

// The program's binary as a session manager starts it: NSM_URL in its environment.
TEST_F(SessionOnJack, TheProgramsOwnBinaryAnnouncesOpensSavesAndEndsOnSigterm) {
    JackProbe probe;
    ASSERT_TRUE(probe.Joined());
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // JACK_DEFAULT_SERVER, from the test's environment, names the test's server.
    test::ChildProcess program(MIDITRONKEL_PROGRAM, {},
                               {
                                   "QT_QPA_PLATFORM=offscreen",
                                   "XDG_CONFIG_HOME=" + config.path().toStdString(),
                                   "XDG_RUNTIME_DIR=" + runtime.path().toStdString(),
                                   "NSM_URL=" + manager.Url(),
                                   "JACK_NO_START_SERVER=1",
                               });
    ASSERT_TRUE(program.Started());
    const pid_t pid = program.Pid();

    ASSERT_TRUE(manager.WaitForCount(1, nullptr)) << "no announce";
    EXPECT_EQ(manager.Received()[0].Path, "/nsm/server/announce");
    EXPECT_EQ(
        manager.Received()[0].Arguments,
        (Arguments{"MidiTronkel", ":dirty:switch:", "miditronkel", "1", "2", std::to_string(pid)}));
    // The window is made before the announce is sent: a client opened at start-up would be there.
    EXPECT_FALSE(probe.HasClient("MidiTronkel"));
    manager.AcceptAnnounce();
    const std::string path = SessionPath("binary", "MidiTronkel.nBIN");
    manager.Open(path, "binary", "MidiTronkel.nBIN");
    ASSERT_TRUE(manager.WaitForCount(2, nullptr));
    EXPECT_EQ(manager.Received()[1].Arguments, (Arguments{"/nsm/client/open", "Session loaded"}));
    EXPECT_TRUE(probe.HasClient("MidiTronkel.nBIN"));
    manager.Save();
    ASSERT_TRUE(manager.WaitForCount(4, nullptr));
    EXPECT_EQ(manager.PathsFrom(2), (Arguments{"/nsm/client/is_clean", "/reply"}));
    const std::string pattern = Contents(path + ".mid");
    const std::string kept = Contents(path + ".reg");
    EXPECT_FALSE(pattern.empty());
    EXPECT_FALSE(kept.empty());

    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    const int status = program.WaitForEnd();
    ASSERT_NE(status, -1) << "the program did not end";
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(probe.HasClient("MidiTronkel.nBIN"));
    // The end wrote nothing: the session's files are as saved, the user's settings untouched.
    EXPECT_EQ(Contents(path + ".mid"), pattern);
    EXPECT_EQ(Contents(path + ".reg"), kept);
    EXPECT_FALSE(fs::exists(fs::path(config.path().toStdString()) / "MidiTronkel"));
}

}  // namespace
}  // namespace mt
