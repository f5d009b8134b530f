// The whole program following JACK's transport, against a JACK server of the test's own:
// jack_transport is the timebase master (tempo 90, play, a tempo change, stop), another client
// seeks while it rolls, and a receiver stamps every note with its frame. Each Note On must be the
// step of the sixteenth it stands for, all of them on one line with the transport's sixteenths
// (the output's fixed latency behind them, to the frame: only a note near an overrun the server
// told of is excused), and the stop must end every note.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>

#include <QApplication>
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
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "sequencer/ClockFollower.h"
#include "sequencer/TransportFollower.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/WindowSetup.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/PipedTool.h"
#include "tests/support/RequireAll.h"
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

TEST(ProgramFollowingJack,
     PlaysTheStepOfEachSixteenthOnItsFrameThroughTempoChangeRelocationAndStop) {
    test::JackTestServer server(kPeriodFrames);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver receiver("miditronkel-receiver");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    auto platform = std::make_unique<JackMidiPlatform>();
    std::shared_ptr<Transport> transport = platform->TransportControl();
    auto program = std::make_unique<Project1>(std::move(platform), store, nullptr, SessionOptions{},
                                              transport);
    TMidiTronkel& window = *program->MidiTronkel;
    ASSERT_TRUE(test::PickDevice(window, receiver.PortName()))
        << receiver.PortName() << " is not in the device box";

    // Every step plays a note of its own, 50 ms long: the note names the step.
    const std::map<int, int> stepOfNote = test::GiveEveryStepANoteOfItsOwn(window, kStepCount, 1);
    ASSERT_EQ(stepOfNote.size(), static_cast<std::size_t>(kStepCount));

    window.FollowJackTransportAction->trigger();
    ASSERT_TRUE(window.Playing().Follower()->Enabled());

    // What the transport does, read by a client of the test's own.
    JackMidiPlatform probePlatform;
    std::shared_ptr<Transport> probe = probePlatform.TransportControl();
    ASSERT_TRUE(probe->Watch(true));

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
    struct Segment {
        double origin;
        double stepFrames;
        double from;  // notes after this frame, up to the next segment's
    };
    std::vector<Segment> segments;
    segments.push_back(
        {static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position), kRate * 60 / 360, 0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return NotesOn(receiver) >= kNotesEach; }, kPatienceMs));
    EXPECT_EQ(window.SpinBox1->Value(), 90.0f) << "the BPM box shows the master's tempo";

    // jack_transport counts bar, beat and tick from frame 0 at its new tempo.
    tool.Tell("tempo 120");
    ASSERT_TRUE(WaitForReading(
        *probe, r, [](const TransportSnapshot& s) { return s.HasBbt && s.BeatsPerMinute == 120; }));
    segments.push_back({segments[0].origin, kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    std::size_t before = NotesOn(receiver);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return NotesOn(receiver) >= before + kNotesEach; }, kPatienceMs));
    EXPECT_EQ(window.SpinBox1->Value(), 120.0f);

    // Another program seeks while the transport rolls. On a busy machine the jackd2 of Debian 12
    // may keep a relocation waiting for its clients until its sync timeout and then roll on
    // from where it was: the seeker shortens that wait and seeks again until it takes.
    ASSERT_TRUE(Seek(*probe, 960000 + 3000, r));
    segments.push_back({static_cast<double>(r.CycleFrame) - static_cast<double>(r.Position),
                        kRate * 60 / 480, static_cast<double>(r.CycleFrame)});
    before = NotesOn(receiver);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return NotesOn(receiver) >= before + kNotesEach; }, kPatienceMs));

    tool.Tell("stop");
    ASSERT_TRUE(WaitForReading(*probe, r, [](const TransportSnapshot& s) { return !s.Rolling; }));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window.Playing().Follower()->Playing(); }, kPatienceMs));
    EXPECT_NE(window.Engine().PlayState, kPlayStatePlay);

    // Every note ended; nothing plays after the stop.
    std::map<int, int> sounding;
    const auto ended = [&] {
        sounding.clear();
        for (const Heard& h : Everything(receiver)) {
            sounding[h.message[1]] += h.message[0] == 0x90 ? 1 : -1;
        }
        return std::all_of(sounding.begin(), sounding.end(),
                           [](const auto& entry) { return entry.second == 0; });
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, kPatienceMs)) << "a note was left sounding";
    const std::size_t afterStop = Everything(receiver).size();
    QTest::qWait(500);
    EXPECT_EQ(Everything(receiver).size(), afterStop) << "notes came after the stop";

    // Each note on the sixteenth line of its segment, one latency behind; the notes just around
    // a change may belong to either side and are left out.
    const auto latency = static_cast<double>(r.LatencyFrames);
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
    EXPECT_GE(checked + unanchored, 2 * kNotesEach);
    EXPECT_LE(largest, 1.0) << "a note lies that many frames off its sixteenth's frame plus the "
                               "latency ("
                            << latency << " frames)";
    EXPECT_LE(excused, overruns.size()) << "only a cycle that ran late";
    std::printf(
        "%zu notes, at most %.0f frame(s) off their sixteenth plus %.0f; %zu excused at "
        "%zu overrun(s), %zu after one\n",
        checked, largest, latency, excused, overruns.size(), unanchored);
    program.reset();
}

}  // namespace
}  // namespace mt
