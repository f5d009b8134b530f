// The whole program in an Ableton Link session with LinkHut, a real Link peer, on one JACK server
// of the test's own: a receiver stamps our notes and LinkHut's clicks (its audio port) on the
// server's frame line. Our beats lie on the session's beat, one constant offset from LinkHut's
// clicks, at 120 BPM and after a tempo change from either side; a start and stop from either side
// starts and stops the other.
//
// Link sends to every interface that is up: this test runs only in a network namespace of its own
// with nothing but loopback (ctest starts it under `unshare -n`), and fails before it turns Link
// on anywhere else.
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/ClickReceiver.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/LinkSetup.h"
#include "tests/e2e/WindowSetup.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/PipedTool.h"
#include "tests/support/RequireAll.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr int kPatienceMs = 20000;
constexpr int kPeriodFrames = 1024;
constexpr double kRate = 48000;
constexpr std::size_t kBeatsEach = 8;

// Each of our beats against the nearest click: the offsets in frames.
std::vector<double> Offsets(const std::vector<std::uint64_t>& ours,
                            const std::vector<std::uint64_t>& clicks) {
    std::vector<double> offsets;
    for (const std::uint64_t beat : ours) {
        double best = 1e12;
        for (const std::uint64_t click : clicks) {
            const double d = static_cast<double>(beat) - static_cast<double>(click);
            if (std::fabs(d) < std::fabs(best)) {
                best = d;
            }
        }
        offsets.push_back(best);
    }
    return offsets;
}

struct Spread {
    double low = 0;
    double high = 0;
};

Spread SpreadOf(const std::vector<double>& offsets) {
    if (offsets.empty()) {
        return {};
    }
    const auto [low, high] = std::minmax_element(offsets.begin(), offsets.end());
    return {*low, *high};
}

TEST(ProgramWithLink, PlaysOnTheSessionsBeatWithLinkHut) {
    const std::string interfaces = test::NetworkInterfaces();
    ASSERT_EQ(interfaces, "lo") << "Link must run in a network namespace of its own with only "
                                   "loopback (unshare -n); found: "
                                << interfaces;
    test::JackTestServer server(kPeriodFrames);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver receiver("miditronkel-receiver");
    test::ClickReceiver clicks("miditronkel-clicks");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    auto program = test::ProgramOnJack(store);
    TMidiTronkel& window = *program->MidiTronkel;
    ASSERT_TRUE(test::PickDevice(window, receiver.PortName()));
    const std::map<int, int> stepOfNote = test::GiveEveryStepANoteOfItsOwn(window, kStepCount, 1);

    test::PipedTool hut("LinkHut", {});
    ASSERT_TRUE(hut.Started());
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicks.Connect("LinkHut:out_1"); }, kPatienceMs));
    // Link on, and its start/stop sync (off until asked for).
    hut.Tell("a");
    hut.Tell("s");
    window.AbletonLinkAction->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.LinkMark->text() == QStringLiteral("Link: 1 peer"); }, kPatienceMs))
        << window.LinkMark->text().toStdString();
    // The two sessions become one, at the tempo of either (Link decides which): the box and
    // LinkHut agree.
    const auto hutShows = [&](double bpm) {
        char text[32];
        std::snprintf(text, sizeof text, "| %.2f", bpm);
        const std::string& out = hut.Output();
        return out.find(text, out.size() > 300 ? out.size() - 300 : 0) != std::string::npos;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const float shown = window.SpinBox1->Value();
            return (shown == 90.0f || shown == 120.0f) && hutShows(shown);
        },
        kPatienceMs))
        << window.SpinBox1->Value();
    const double start = window.SpinBox1->Value();

    // LinkHut writes each click its output's playback latency ahead of the beat (as Link asks); our
    // notes reach the receiver, a client with nothing after it, on the beat itself.
    const double hutLatency = test::PlaybackLatencyFrames("LinkHut:out_1");
    ASSERT_GT(hutLatency, 0);
    std::vector<std::string> figures;
    // Our beats from `from` on against LinkHut's clicks: one constant offset within 1 ms.
    const auto check = [&](const char* stretch, std::uint64_t from, double beatFrames) {
        std::vector<std::uint64_t> ours;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // LinkHut prints without end: read, so that it never waits on a full pipe.
                hut.Output();
                ours = test::NoteOnFrames(receiver, stepOfNote, from,
                                          [](int step) { return step % 4 == 0; });
                return ours.size() >= kBeatsEach + 1;
            },
            kPatienceMs))
            << stretch;
        // The first beat after a change may still lie on the grid before it.
        ours.erase(ours.begin());
        // Each beat one beat's frames after the last, to two frames, where the server ran clean:
        // our frames follow the session's clock (as LinkHut's clicks do), and across an overrun
        // the server's count of frames falls behind that clock by the time lost (a cycle's at
        // most, here). Over the whole stretch the session's tempo to a millisecond, and a cycle
        // for each overrun in it.
        const std::vector<std::uint64_t> overruns = receiver.OverrunFrames();
        const auto overrunsBetween = [&](std::uint64_t from, std::uint64_t to) {
            return std::count_if(overruns.begin(), overruns.end(), [&](std::uint64_t at) {
                return at + kPeriodFrames >= from && at <= to + kPeriodFrames;
            });
        };
        for (std::size_t k = 1; k < ours.size(); ++k) {
            if (overrunsBetween(ours[k - 1], ours[k]) == 0) {
                EXPECT_NEAR(static_cast<double>(ours[k] - ours[k - 1]), beatFrames, 2.0)
                    << stretch << ": beat " << k;
            }
        }
        EXPECT_NEAR(static_cast<double>(ours.back() - ours.front()),
                    beatFrames * static_cast<double>(ours.size() - 1),
                    kRate / 1000 + static_cast<double>(overrunsBetween(ours.front(), ours.back()) *
                                                       kPeriodFrames))
            << stretch << ": the stretch at the session's tempo";
        const Spread spread = SpreadOf(Offsets(ours, clicks.Onsets()));
        EXPECT_LE(spread.high - spread.low, kRate / 1000) << stretch << ": offsets spread";
        EXPECT_NEAR((spread.low + spread.high) / 2, hutLatency, kRate / 1000)
            << stretch << ": offset against LinkHut's playback latency";
        char line[160];
        std::snprintf(
            line, sizeof line,
            "%s: offset to LinkHut's click %.2f .. %.2f ms (its playback latency %.2f ms)", stretch,
            spread.low / kRate * 1000, spread.high / kRate * 1000, hutLatency / kRate * 1000);
        figures.push_back(line);
    };

    // LinkHut starts the session: we start with it, on its quantum.
    hut.Tell(" ");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.Playing().Engine().PlayState == kPlayStatePlay; }, kPatienceMs));
    check(start == 120 ? "LinkHut's start, 120 BPM" : "LinkHut's start, 90 BPM", 0,
          kRate * 60 / start);

    // A tempo change from LinkHut (10 BPM up) shows to a tenth and plays.
    // LinkHut takes one key per look at its input.
    for (int k = 0; k < 10; ++k) {
        hut.Tell("e");
        QTest::qWait(60);
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window.SpinBox1->Value() == start + 10; }, kPatienceMs))
        << window.SpinBox1->Value();
    check("LinkHut's tempo, 10 BPM up", test::JackFrameNow(), kRate * 60 / (start + 10));

    // Ours to the session.
    window.Playing().SetTempo(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hutShows(100); }, kPatienceMs));
    check("our tempo, 100 BPM", test::JackFrameNow(), kRate * 60 / 100);

    // LinkHut stops: we stop; our Play starts it again, our Stop stops it.
    hut.Forget();
    hut.Tell(" ");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.Playing().Engine().PlayState == kPlayStateStop; }, kPatienceMs));
    const std::size_t clicksStopped = clicks.Onsets().size();
    window.ButtonPlayClick();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return clicks.Onsets().size() > clicksStopped + 2; }, kPatienceMs))
        << "LinkHut did not start with our Play";
    check("our start, 100 BPM", test::JackFrameNow(), kRate * 60 / 100);
    hut.Forget();
    window.ButtonStopClick();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const std::string out = hut.Output();
            const auto stopped = out.rfind("[stopped]");
            return stopped != std::string::npos &&
                   out.find("[playing]", stopped) == std::string::npos;
        },
        kPatienceMs))
        << "LinkHut did not stop with our Stop";

    for (const std::string& line : figures) {
        std::printf("%s\n", line.c_str());
    }
    window.AbletonLinkAction->trigger();
}

}  // namespace
}  // namespace mt
