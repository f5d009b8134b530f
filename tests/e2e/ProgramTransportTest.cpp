// The whole program following JACK's transport, against a JACK server of the test's own:
// jack_transport is the timebase master (tempo 90, play, a tempo change, stop), another client
// seeks while it rolls, and a receiver stamps every note with its frame. Each Note On must be the
// step of the sixteenth it stands for, all of them on one line with the transport's sixteenths
// (the output's fixed latency behind them, to the frame: only a note near an overrun the server
// told of is excused), and the stop must end every note.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "sequencer/TransportFollower.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/ChildProcess.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/WindowSetup.h"
#include "tests/e2e/XvfbDisplay.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/PipedTool.h"
#include "tests/support/RequireAll.h"
#include "tests/support/TimebaseMaster.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Only bounds how long a failing test waits.
constexpr int kPatienceMs = 20000;
// Periods below this lose messages to dummy-driver overruns on a busy machine.
constexpr int kPeriodFrames = 1024;
constexpr double kRate = 48000;
constexpr std::size_t kNotesEach = 10;

// Waits, with the program's events running, until a reading of the transport is as wanted.
bool WaitForReading(Transport& probe, TransportSnapshot& reading,
                    const std::function<bool(const TransportSnapshot&)>& wanted) {
    return QTest::qWaitFor([&] { return probe.Read(reading) && wanted(reading); }, kPatienceMs);
}

// Seeks as another program does, again after a relocation the server dropped; the reading at
// the new position in `reading`.
bool Seek(Transport& probe, std::uint64_t frame, TransportSnapshot& reading) {
    jack_client_t* seeker = jack_client_open("miditronkel-seeker", JackNoStartServer, nullptr);
    if (seeker == nullptr) {
        return false;
    }
    jack_set_sync_timeout(seeker, 200000);
    bool taken = false;
    for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
        jack_transport_locate(seeker, static_cast<jack_nframes_t>(frame));
        taken = QTest::qWaitFor(
            [&] {
                return probe.Read(reading) && reading.Rolling && reading.Position >= frame &&
                       reading.Position < frame + 48000;
            },
            2000);
    }
    jack_client_close(seeker);
    return taken;
}

struct Heard {
    Bytes message;
    std::uint64_t frame;
};

std::vector<Heard> Everything(test::JackMidiReceiver& receiver) {
    const std::vector<Bytes> messages = receiver.WaitFor(0, 0ms);
    const std::vector<std::uint64_t> frames = receiver.Frames();
    std::vector<Heard> heard;
    for (std::size_t i = 0; i < messages.size() && i < frames.size(); ++i) {
        heard.push_back({messages[i], frames[i]});
    }
    return heard;
}

std::size_t NotesOn(test::JackMidiReceiver& receiver) {
    std::size_t count = 0;
    for (const Bytes& message : receiver.WaitFor(0, 0ms)) {
        count += message.at(0) == 0x90 ? 1 : 0;
    }
    return count;
}

// A stretch of the transport's sixteenths: from this frame of the server's on (up to the next
// stretch's), sixteenth k lies k * stepFrames after origin, the server's frame where the position
// was 0 (or would have been at this tempo). Notes before the first stretch are not looked at.
struct Segment {
    double origin;
    double stepFrames;
    double from;
};

// Each Note On the step of the sixteenth it stands for, on the sixteenth line of its segment, one
// latency behind, to the frame (only a note near an overrun the server told of is excused), at
// least atLeast of them; the notes just around a change may belong to either side and are left
// out.
void ExpectEachStepOnItsSixteenth(test::JackMidiReceiver& receiver,
                                  const std::vector<Segment>& segments,
                                  const std::map<int, int>& stepOfNote, std::uint64_t latencyFrames,
                                  std::size_t atLeast) {
    const auto latency = static_cast<double>(latencyFrames);
    ASSERT_GT(latency, 0);
    const std::vector<std::uint64_t> overruns = receiver.OverrunFrames();
    double largest = 0;
    std::size_t excused = 0;
    std::size_t checked = 0;
    std::size_t unanchored = 0;
    for (const Heard& h : Everything(receiver)) {
        if (h.message[0] != 0x90) {
            continue;
        }
        const auto frame = static_cast<double>(h.frame);
        if (frame < segments.front().from) {
            continue;
        }
        std::size_t s = 0;
        while (s + 1 < segments.size() && frame >= segments[s + 1].from) {
            ++s;
        }
        const Segment& segment = segments[s];
        const bool nearChange =
            (s + 1 < segments.size() && frame > segments[s + 1].from - 2 * segment.stepFrames) ||
            (s > 0 && frame < segment.from + 4000 + 2 * segment.stepFrames);
        if (nearChange) {
            continue;
        }
        // At an overrun the server's frame counter moves on by the cycles it skipped while the
        // transport's position does not, so past one no origin taken by this test maps position
        // to frame any more; the follower re-anchors on the position there, which this test
        // cannot see, and those notes are left out.
        const bool pastOverrun =
            std::any_of(overruns.begin(), overruns.end(),
                        [&](std::uint64_t at) { return static_cast<double>(at) < frame; });
        if (pastOverrun) {
            ++unanchored;
            continue;
        }
        const double sinceOrigin = frame - segment.origin;
        const auto sixteenth =
            static_cast<std::int64_t>(std::floor(sinceOrigin / segment.stepFrames));
        const double phase = sinceOrigin - static_cast<double>(sixteenth) * segment.stepFrames;
        const double off = std::abs(phase - latency);
        const bool nearOverrun =
            std::any_of(overruns.begin(), overruns.end(), [&](std::uint64_t at) {
                return std::abs(static_cast<double>(at) - frame) <= 4 * kPeriodFrames;
            });
        if (off > 1 && nearOverrun) {
            ++excused;
        } else {
            largest = std::max(largest, off);
        }
        ++checked;
        EXPECT_EQ(stepOfNote.at(h.message[1]), (sixteenth % kStepCount + kStepCount) % kStepCount)
            << "segment " << s << ", frame " << h.frame;
    }
    EXPECT_GE(checked + unanchored, atLeast);
    EXPECT_LE(largest, 1.0) << "a note lies that many frames off its sixteenth's frame plus the "
                               "latency ("
                            << latency << " frames)";
    EXPECT_LE(excused, overruns.size()) << "only a cycle that ran late";
    std::printf(
        "%zu notes, at most %.0f frame(s) off their sixteenth plus %.0f; %zu excused at "
        "%zu overrun(s), %zu after one\n",
        checked, largest, latency, excused, overruns.size(), unanchored);
}

// The program with every step a note of its own (the note names the step), playing into a
// receiver that stamps every message with its frame, following the transport of a JACK server of
// the test's own; a client of the test's own reads what the transport does.
class ProgramFollowingJack : public ::testing::Test {
  protected:
    // The server's period.
    virtual int PeriodFrames() const { return kPeriodFrames; }
    // What joins the server before the program does (and so comes before it in the cycle).
    virtual void BeforeTheProgram() {}
    void SetUp() override {
        server = std::make_unique<test::JackTestServer>(PeriodFrames());
        if (!server->Running()) {
            CANNOT_RUN() << "no JACK server for this test: " << server->Reason();
        }
        BeforeTheProgram();
        receiver = std::make_unique<test::JackMidiReceiver>("miditronkel-receiver");
        ASSERT_TRUE(config.isValid());
        auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
        auto platform = std::make_unique<JackMidiPlatform>();
        std::shared_ptr<Transport> transport = platform->TransportControl();
        program = std::make_unique<Project1>(std::move(platform), store, nullptr, SessionOptions{},
                                             transport);
        window = program->MidiTronkel;
        ASSERT_TRUE(test::PickDevice(*window, receiver->PortName()))
            << receiver->PortName() << " is not in the device box";
        // 50 ms notes.
        stepOfNote = test::GiveEveryStepANoteOfItsOwn(*window, kStepCount, 1);
        ASSERT_EQ(stepOfNote.size(), static_cast<std::size_t>(kStepCount));
        window->FollowJackTransportAction->trigger();
        ASSERT_TRUE(window->Playing().Follower()->Enabled());
        probe = probePlatform.TransportControl();
        ASSERT_TRUE(probe->Watch(true));
    }
    void TearDown() override { program.reset(); }

    // Waits until count more Note Ons than before have come.
    bool WaitForNotes(std::size_t before, std::size_t count) {
        return QTest::qWaitFor([&] { return NotesOn(*receiver) >= before + count; }, kPatienceMs);
    }
    // After the transport stopped: playing stops, every note ends, and nothing plays after.
    void ExpectStoppedAndSilent() {
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !window->Playing().Follower()->Playing(); }, kPatienceMs));
        EXPECT_NE(window->Engine().PlayState, kPlayStatePlay);
        std::map<int, int> sounding;
        const auto ended = [&] {
            sounding.clear();
            for (const Heard& h : Everything(*receiver)) {
                sounding[h.message[1]] += h.message[0] == 0x90 ? 1 : -1;
            }
            return std::all_of(sounding.begin(), sounding.end(),
                               [](const auto& entry) { return entry.second == 0; });
        };
        ASSERT_TRUE(QTest::qWaitFor(ended, kPatienceMs)) << "a note was left sounding";
        const std::size_t afterStop = Everything(*receiver).size();
        QTest::qWait(500);
        EXPECT_EQ(Everything(*receiver).size(), afterStop) << "notes came after the stop";
    }

    std::unique_ptr<test::JackTestServer> server;
    std::unique_ptr<test::JackMidiReceiver> receiver;
    QTemporaryDir config;
    std::unique_ptr<Project1> program;
    TMidiTronkel* window = nullptr;
    std::map<int, int> stepOfNote;
    JackMidiPlatform probePlatform;
    std::shared_ptr<Transport> probe;
};

TEST_F(ProgramFollowingJack,
       PlaysTheStepOfEachSixteenthOnItsFrameThroughTempoChangeRelocationAndStop) {
    test::PipedTool tool("jack_transport", {});
    ASSERT_TRUE(tool.Started());
    tool.Tell("master");
    tool.Tell("tempo 90");
    tool.Tell("play");
    TransportSnapshot r;
    ASSERT_TRUE(WaitForReading(*probe, r, [](const TransportSnapshot& s) {
        return s.Rolling && s.HasBbt && s.BeatsPerMinute == 90;
    })) << tool.Output();
    // Frame where the position was 0: sixteenth k of 90 BPM is 8000 frames after it.
    std::vector<Segment> segments;
    segments.push_back(
        {static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position), kRate * 60 / 360, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return NotesOn(*receiver) >= kNotesEach; }, kPatienceMs));
    EXPECT_EQ(window->SpinBox1->Value(), 90.0f) << "the BPM box shows the master's tempo";

    // jack_transport counts bar, beat and tick from frame 0 at its new tempo.
    tool.Tell("tempo 120");
    ASSERT_TRUE(WaitForReading(
        *probe, r, [](const TransportSnapshot& s) { return s.HasBbt && s.BeatsPerMinute == 120; }));
    segments.push_back({segments[0].origin, kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    std::size_t before = NotesOn(*receiver);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return NotesOn(*receiver) >= before + kNotesEach; }, kPatienceMs));
    EXPECT_EQ(window->SpinBox1->Value(), 120.0f);

    // Another program seeks while the transport rolls. On a busy machine the jackd2 of Debian 12
    // may keep a relocation waiting for its clients until its sync timeout and then roll on
    // from where it was: the seeker shortens that wait and seeks again until it takes.
    ASSERT_TRUE(Seek(*probe, 960000 + 3000, r));
    segments.push_back({static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position),
                        kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    before = NotesOn(*receiver);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return NotesOn(*receiver) >= before + kNotesEach; }, kPatienceMs));

    tool.Tell("stop");
    ASSERT_TRUE(WaitForReading(*probe, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
    ExpectStoppedAndSilent();

    ExpectEachStepOnItsSixteenth(*receiver, segments, stepOfNote, r.LatencyFrames, 2 * kNotesEach);
}

// A user seeks in another program while a master leads, then changes the master's tempo: the
// steps go on from the new position's step, and after the change at the new tempo, counted from
// the new position, as the master's bar, beat and tick say. (The tests' own master: jack_transport
// gives nothing usable after another program's relocation.)
TEST_F(ProgramFollowingJack, TakesTheTransportMastersTempoChangeAfterAnotherProgramSeeks) {
    test::TimebaseMaster master(90);
    master.Start();
    TransportSnapshot r;
    ASSERT_TRUE(WaitForReading(*probe, r, [](const TransportSnapshot& s) {
        return s.Rolling && s.HasBbt && s.BeatsPerMinute == 90;
    }));
    std::vector<Segment> segments;
    segments.push_back(
        {static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position), kRate * 60 / 360, 0});
    ASSERT_TRUE(WaitForNotes(0, kNotesEach));

    ASSERT_TRUE(Seek(*probe, 960000 + 3000, r));
    segments.push_back({static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position),
                        kRate * 60 / 360, static_cast<double>(r.CycleFrame)});
    ASSERT_TRUE(WaitForNotes(NotesOn(*receiver), kNotesEach));

    master.SetTempo(120);
    ASSERT_TRUE(WaitForReading(
        *probe, r, [](const TransportSnapshot& s) { return s.HasBbt && s.BeatsPerMinute == 120; }));
    segments.push_back({static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position),
                        kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    ASSERT_TRUE(WaitForNotes(NotesOn(*receiver), kNotesEach));
    EXPECT_EQ(window->SpinBox1->Value(), 120.0f) << "the BPM box shows the master's new tempo";
    EXPECT_EQ(window->Playing().Follower()->Tempo(), 120.0);

    master.Stop();
    ASSERT_TRUE(WaitForReading(*probe, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
    ExpectStoppedAndSilent();
    ExpectEachStepOnItsSixteenth(*receiver, segments, stepOfNote, r.LatencyFrames, 2 * kNotesEach);
}

// The master joins before the program: the server runs it first in each cycle, as a player
// whose transport the program follows.
class ProgramFollowingJackLoop : public ProgramFollowingJack {
  protected:
    void BeforeTheProgram() override { master = std::make_unique<test::TimebaseMaster>(125); }
    std::unique_ptr<test::TimebaseMaster> master;
};

// A master loops bars 2 and 3 as a player's loop does, asking for the loop's start in the cycle
// before the one that would reach the loop's end; the server shows the loop's end for one cycle
// and then jumps back, but the master's music does not play on there. Each step is played on its
// frame while the transport is there; the loop end's downbeat is never played; after each jump
// bar 2's downbeat is played on the frame the transport rolls on from; and the note sounding at
// the jump is not cut short.
TEST_F(ProgramFollowingJackLoop, ATransportLoopPlaysNoStepAtItsEndAndItsFirstStepOnItsFrame) {
    // At 125 BPM a bar is 90 cycles of 1024 frames: the loop's ends lie on cycles' first frames.
    constexpr double kStep = 5760;
    constexpr std::uint64_t kLoopStart = 92160;
    constexpr std::uint64_t kLoopEnd = 276480;
    master->Loop(kLoopStart, kLoopEnd);
    master->Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return master->Wraps() >= 2 && master->Rolls().size() >= 3; },
                                3 * kPatienceMs));
    ASSERT_TRUE(WaitForNotes(NotesOn(*receiver), 4));
    master->Stop();
    TransportSnapshot r;
    ASSERT_TRUE(WaitForReading(*probe, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
    ExpectStoppedAndSilent();

    const std::vector<test::TimebaseMaster::Roll> rolls = master->Rolls();
    const auto latency = static_cast<double>(r.LatencyFrames);
    const std::vector<std::uint64_t> overruns = receiver->OverrunFrames();
    const std::vector<Heard> heard = Everything(*receiver);
    std::map<std::size_t, std::size_t> notesAfterRoll;
    std::size_t firstSteps = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const Heard& h = heard[i];
        if (h.message[0] != 0x90) {
            continue;
        }
        const auto frame = static_cast<double>(h.frame);
        std::size_t roll = 0;
        while (roll + 1 < rolls.size() &&
               static_cast<double>(rolls[roll + 1].frame) + latency <= frame) {
            ++roll;
        }
        const double since = frame - latency - static_cast<double>(rolls[roll].frame);
        const double sixteenths = (static_cast<double>(rolls[roll].position) + since) / kStep;
        const auto sixteenth = static_cast<std::int64_t>(std::llround(sixteenths));
        const bool nearOverrun =
            std::any_of(overruns.begin(), overruns.end(), [&](std::uint64_t at) {
                return std::abs(static_cast<double>(at) - frame) <= 4 * PeriodFrames();
            });
        if (!nearOverrun) {
            EXPECT_NEAR(sixteenths * kStep, static_cast<double>(sixteenth) * kStep, 1.0)
                << "a note off its sixteenth's frame, at frame " << h.frame;
        }
        EXPECT_LT(static_cast<double>(sixteenth) * kStep, static_cast<double>(kLoopEnd))
            << "the loop end's downbeat played, at frame " << h.frame;
        EXPECT_EQ(stepOfNote.at(h.message[1]), sixteenth % kStepCount) << "at frame " << h.frame;
        ++notesAfterRoll[roll];
        if (roll > 0 && rolls[roll].position == kLoopStart && since == 0) {
            ++firstSteps;
            // The note sounding at the jump ended as long after its Note On as the one before it.
            std::vector<double> lengths;
            for (std::size_t j = 0; j < i; ++j) {
                if (heard[j].message[0] != 0x90) {
                    continue;
                }
                for (std::size_t k = j + 1; k < heard.size(); ++k) {
                    if (heard[k].message[0] == 0x80 && heard[k].message[1] == heard[j].message[1]) {
                        lengths.push_back(static_cast<double>(heard[k].frame - heard[j].frame));
                        break;
                    }
                }
            }
            ASSERT_GE(lengths.size(), 2u);
            EXPECT_GE(lengths.back(), lengths[lengths.size() - 2] - 1)
                << "the note sounding at the jump cut short, at frame " << h.frame;
        }
    }
    std::size_t jumps = 0;
    for (std::size_t roll = 1; roll < rolls.size(); ++roll) {
        jumps += rolls[roll].position == kLoopStart ? 1 : 0;
    }
    EXPECT_GE(jumps, 2u);
    EXPECT_EQ(firstSteps, jumps) << "bar 2's downbeat on the frame the transport rolled on from";
    std::printf("%zu jump(s) back to frame %llu, %zu overrun(s); notes after each roll:", jumps,
                static_cast<unsigned long long>(kLoopStart), overruns.size());
    for (const auto& [roll, notes] : notesAfterRoll) {
        std::printf(" %u@%llu: %zu", rolls[roll].frame,
                    static_cast<unsigned long long>(rolls[roll].position), notes);
    }
    std::printf("\n");
}

// Debian's drum machine, hydrogen, as the JACK transport's timebase master under an X server of
// the test's own, with a configuration of the test's own (JACK audio and transport, timebase
// master, its OSC server on a port of the test's own) and one of its demo songs at 120 BPM (its
// OSC server takes no tempo while stopped); driven through its OSC server.
class Hydrogen {
  public:
    static constexpr const char* kProgram = "/usr/bin/hydrogen";
    static constexpr const char* kSong = "/usr/share/hydrogen/data/demo_songs/GM_kit_demo1.h2song";

    // Empty when it can run here, else why not.
    static std::string Missing() {
        for (const char* path : {kProgram, kSong, "/usr/share/hydrogen/data/hydrogen.default.conf",
                                 "/usr/bin/oscsend", "/usr/bin/Xvfb"}) {
            if (::access(path, R_OK) != 0) {
                return std::string(path) + " is missing";
            }
        }
        return {};
    }

    // Writes the configuration and starts it; Started() tells whether it runs.
    Hydrogen() {
        if (!home_.isValid() || display_.Name().empty()) {
            return;
        }
        QFile defaults("/usr/share/hydrogen/data/hydrogen.default.conf");
        if (!defaults.open(QIODevice::ReadOnly)) {
            return;
        }
        QString conf = QString::fromUtf8(defaults.readAll());
        port_ = std::to_string(20000 + ::getpid() % 20000);
        const std::vector<std::pair<QString, QString>> settings = {
            {"audio_driver", "JACK"},
            {"jack_transport_mode", "USE_JACK_TRANSPORT"},
            {"jack_timebase_enabled", "true"},
            {"jack_transport_mode_master", "USE_JACK_TIME_MASTER"},
            {"jack_connect_defaults", "false"},
            {"oscEnabled", "true"},
            {"oscFeedbackEnabled", "false"},
            {"oscServerPort", QString::fromStdString(port_)},
            {"showDevelWarning", "false"},
            {"restoreLastSong", "false"}};
        for (const auto& [name, value] : settings) {
            const QRegularExpression element("<" + name + ">[^<]*</" + name + ">");
            if (!conf.contains(element)) {
                return;
            }
            conf.replace(element, "<" + name + ">" + value + "</" + name + ">");
        }
        QDir(home_.path()).mkpath(".hydrogen");
        QFile file(home_.path() + "/.hydrogen/hydrogen.conf");
        if (!file.open(QIODevice::WriteOnly) || file.write(conf.toUtf8()) < 0) {
            return;
        }
        file.close();
        QFile demo(kSong);
        if (!demo.open(QIODevice::ReadOnly)) {
            return;
        }
        QString song = QString::fromUtf8(demo.readAll());
        song.replace(QRegularExpression("<bpm>[^<]*</bpm>"), "<bpm>120</bpm>");
        const QString songPath = home_.path() + "/song.h2song";
        QFile songFile(songPath);
        if (!songFile.open(QIODevice::WriteOnly) || songFile.write(song.toUtf8()) < 0) {
            return;
        }
        songFile.close();
        process_ = std::make_unique<test::ChildProcess>(
            kProgram, std::vector<std::string>{"-s", songPath.toStdString()},
            std::vector<std::string>{"HOME=" + home_.path().toStdString(),
                                     "DISPLAY=" + display_.Name(), "QT_QPA_PLATFORM=xcb"});
    }
    bool Started() const { return process_ && process_->Started(); }

    // One OSC message to its server (oscsend's type letters and values).
    void Send(const std::string& path, const std::vector<std::string>& values = {}) {
        std::vector<std::string> arguments = {"localhost", port_, path};
        arguments.insert(arguments.end(), values.begin(), values.end());
        test::ChildProcess send("/usr/bin/oscsend", arguments, {});
        send.WaitForEnd();
    }
    // Sends until a reading of the transport is as wanted (its OSC server answers only once its
    // song is loaded).
    bool SendUntil(Transport& probe, TransportSnapshot& reading, const std::string& path,
                   const std::vector<std::string>& values,
                   const std::function<bool(const TransportSnapshot&)>& wanted) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kPatienceMs);
        while (std::chrono::steady_clock::now() < until) {
            Send(path, values);
            if (QTest::qWaitFor([&] { return probe.Read(reading) && wanted(reading); }, 500)) {
                return true;
            }
        }
        return false;
    }

  private:
    QTemporaryDir home_;
    test::XvfbDisplay display_;
    std::string port_;
    std::unique_ptr<test::ChildProcess> process_;
};

// The drum machine as master, rolling from its start and sought while rolling by another program
// (a user seeking in their editor). Its bar, beat and tick are not standard: beat 1 always, and a
// tick that counts a quarter of the ticks into the bar at its 192 ticks a beat (at frame 150000
// and 120 BPM it says 2|1|60 where 2|3|48 is meant). Its tempo is right, and its bar: the steps
// come from the transport's frame at its tempo, before the seek and after it.
TEST_F(ProgramFollowingJack,
       PlaysTheRightStepsWhenAnotherProgramSeeksWithTheDrumMachineAsTransportMaster) {
    if (const std::string missing = Hydrogen::Missing(); !missing.empty()) {
        CANNOT_RUN() << missing;
    }
    Hydrogen hydrogen;
    ASSERT_TRUE(hydrogen.Started());
    TransportSnapshot r;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return probe->Read(r) && r.HasBbt && r.TicksPerBeat == 192 && r.BeatsPerMinute == 120;
        },
        3 * kPatienceMs))
        << "hydrogen is not the timebase master at 120 BPM";
    ASSERT_TRUE(hydrogen.SendUntil(*probe, r, "/Hydrogen/PLAY", {},
                                   [](const TransportSnapshot& s) { return s.Rolling; }));
    // It starts by rolling from frame 0 twice, a few cycles apart: the steps are looked at from
    // a reading after that.
    ASSERT_TRUE(WaitForNotes(0, 4));
    ASSERT_TRUE(probe->Read(r));
    std::vector<Segment> segments;
    segments.push_back({static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position),
                        kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    ASSERT_TRUE(WaitForNotes(NotesOn(*receiver), kNotesEach + 2));
    EXPECT_EQ(window->SpinBox1->Value(), 120.0f) << "the BPM box shows the drum machine's tempo";

    ASSERT_TRUE(Seek(*probe, 150000, r));
    std::printf("hydrogen at frame %llu: %d|%d|%d, %g ticks a beat, %g BPM\n",
                static_cast<unsigned long long>(r.Position), r.Bar, r.Beat, r.Tick, r.TicksPerBeat,
                r.BeatsPerMinute);
    segments.push_back({static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position),
                        kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    ASSERT_TRUE(WaitForNotes(NotesOn(*receiver), kNotesEach + 4));

    hydrogen.Send("/Hydrogen/STOP");
    ASSERT_TRUE(WaitForReading(*probe, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
    ExpectStoppedAndSilent();
    ExpectEachStepOnItsSixteenth(*receiver, segments, stepOfNote, r.LatencyFrames, 2 * kNotesEach);
}

}  // namespace
}  // namespace mt
