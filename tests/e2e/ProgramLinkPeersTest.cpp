// Two of our programs in one Ableton Link session across a network: this one in the test's
// process, the other (link_peer_program, the program as main() builds it) in a second network
// namespace joined to the test's by a veth pair, nothing else up (tests/e2e/in_two_networks.sh).
// Both play on one JACK server of the test's own into a receiver each, which stamp their notes on
// the server's frame line: a tempo set in either shows in the other, and Play and Stop in either
// start and stop the other, their measures sounding together. The other program's receiver
// reports a playback latency after its input, as a synthesizer's audio output does: that program
// sends that much earlier, so that its notes sound on the session's beat as ours do.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/FileRegistryStore.h"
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
constexpr double kRate = 48000;
constexpr int kPeriodFrames = 256;
// A measure's start in both programs: on the same frame, give or take a millisecond.
constexpr double kSameBeatFrames = kRate / 1000;
// The cycles each program fits its line from the session's clock to frames through.
constexpr std::uint64_t kFittedCycles = 512;
// How long after its input the other program's receiver sounds: 10 ms.
constexpr std::uint32_t kSynthLatencyFrames = 480;

// The latest value the peer program said for key ("tempo", "mark", "playing"), or "".
std::string LastSaid(test::PipedTool& peer, const std::string& key) {
    const std::string& out = peer.Output();
    const std::string head = key + " ";
    std::size_t at = out.rfind("\n" + head);
    if (at == std::string::npos) {
        if (out.rfind(head, 0) != 0) {
            return "";
        }
        at = 0;
    } else {
        ++at;
    }
    const std::size_t end = out.find('\n', at);
    if (end == std::string::npos) {
        return "";  // still being written
    }
    return out.substr(at + head.size(), end - at - head.size());
}

TEST(ProgramsWithLink, ShareTempoAndTransportAcrossANetwork) {
    const char* other = std::getenv("MIDITRONKEL_PEER_NETWORK");
    const std::string interfaces = test::NetworkInterfaces();
    ASSERT_TRUE(other != nullptr && interfaces.rfind("lo linkhere@", 0) == 0 &&
                interfaces.find(' ', 3) == std::string::npos)
        << interfaces
        << ": Link must run only in network namespaces of the test's own joined by a veth pair "
           "(tests/e2e/in_two_networks.sh)";
    test::JackTestServer server(kPeriodFrames);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver here("miditronkel-here");
    test::JackMidiReceiver there("miditronkel-there", kSynthLatencyFrames);
    QTemporaryDir config;
    QTemporaryDir peerConfig;
    ASSERT_TRUE(config.isValid() && peerConfig.isValid());

    auto program =
        test::ProgramOnJack(std::make_shared<FileRegistryStore>(config.path().toStdString()));
    TMidiTronkel& window = *program->MidiTronkel;
    ASSERT_TRUE(test::PickDevice(window, here.PortName()));
    const std::map<int, int> stepOfNote = test::GiveEveryStepANoteOfItsOwn(window, kStepCount, 1);

    // The other program, in the other namespace, on the same JACK server (its sockets are files).
    test::PipedTool peer("nsenter", {std::string("--net=") + other, MIDITRONKEL_LINK_PEER_PROGRAM,
                                     peerConfig.path().toStdString(), there.PortName()});
    ASSERT_TRUE(peer.Started());
    window.AbletonLinkAction->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return window.LinkMark->text() == QStringLiteral("Link: 1 peer") &&
                   LastSaid(peer, "mark") == "Link: 1 peer";
        },
        kPatienceMs))
        << window.LinkMark->text().toStdString() << " / " << peer.Output();

    // Tempo both ways: ours shows there, theirs here, to a tenth.
    window.Playing().SetTempo(100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return LastSaid(peer, "tempo") == "100.0"; }, kPatienceMs))
        << peer.Output();
    peer.Tell("tempo 133.5");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.SpinBox1->Value() == 133.5f; }, kPatienceMs))
        << window.SpinBox1->Value();

    // Both programs' measures sound on the same frames: each downbeat there, once its receiver
    // has sounded it, has one here.
    // The frames of each measure's first step a receiver got from frame `from` on.
    const auto downbeats = [&](test::JackMidiReceiver& receiver, std::uint64_t from) {
        return test::NoteOnFrames(receiver, stepOfNote, from, [](int step) { return step == 0; });
    };
    const auto together = [&](const char* stretch, std::uint64_t from) {
        std::vector<std::uint64_t> ours;
        std::vector<std::uint64_t> theirs;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                ours = downbeats(here, from);
                theirs = downbeats(there, from);
                return ours.size() >= 3 && theirs.size() >= 3;
            },
            kPatienceMs))
            << stretch << ": " << ours.size() << " and " << theirs.size() << " measures";
        // Each program maps the session's clock to frames on a line fitted through the last
        // kFittedCycles cycles: an overrun puts the server's count of frames behind that clock by
        // up to a cycle, and until both lines have fitted past it they may differ by as much.
        const std::vector<std::uint64_t> overruns = here.OverrunFrames();
        constexpr std::uint64_t kFittedFrames = kFittedCycles * kPeriodFrames;
        for (const std::uint64_t arrived : theirs) {
            const std::uint64_t beat = arrived + kSynthLatencyFrames;
            double nearest = 1e12;
            for (const std::uint64_t mine : ours) {
                const double d = static_cast<double>(beat) - static_cast<double>(mine);
                nearest = std::abs(d) < std::abs(nearest) ? d : nearest;
            }
            const auto before = std::count_if(overruns.begin(), overruns.end(), [&](auto at) {
                return at <= beat && at + kFittedFrames >= beat;
            });
            EXPECT_LE(std::abs(nearest),
                      kSameBeatFrames + static_cast<double>(before * kPeriodFrames))
                << stretch << ": their measure at frame " << beat << " is " << nearest
                << " frames from ours, " << before << " overruns in the cycles fitted before it";
        }
        // A measure at the session's tempo (a tenth of a BPM off would be 65 frames), its frames
        // mapped from the session's clock: across an overrun the server's count of frames falls
        // behind that clock by the time lost, a cycle's at most here.
        const auto overran = std::count_if(overruns.begin(), overruns.end(), [&](std::uint64_t at) {
            return at + kPeriodFrames >= ours[1] && at <= ours[2] + kPeriodFrames;
        });
        EXPECT_NEAR(static_cast<double>(ours[2] - ours[1]), kRate * 60 / 133.5 * 4,
                    kSameBeatFrames + static_cast<double>(overran * kPeriodFrames))
            << stretch << ": a measure at the session's tempo";
    };
    const auto lastFrame = [](test::JackMidiReceiver& receiver) -> std::uint64_t {
        const auto frames = receiver.Frames();
        return frames.empty() ? 0 : frames.back() + 1;
    };

    // Our device picked in the box, which opens its port, and its connection live before Play:
    // it goes live some cycles after the port opens, and a note sent before waits and goes out
    // at the first live cycle, off its frame. A musician picks the device before Play too.
    emit window.MidiDeviceComboBox->activated(window.MidiDeviceComboBox->currentIndex());
    ASSERT_TRUE(QTest::qWaitFor([&] { return here.Connected(); }, kPatienceMs))
        << "our device's port is not connected";

    // Our Play starts the other program; its Stop stops us.
    window.ButtonPlayClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return LastSaid(peer, "playing") == "1"; }, kPatienceMs))
        << "our Play did not start the other program: " << peer.Output();
    together("our start", 0);
    peer.Tell("stop");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.Playing().Engine().PlayState == kPlayStateStop; }, kPatienceMs))
        << "their Stop did not stop us";
    ASSERT_TRUE(QTest::qWaitFor([&] { return LastSaid(peer, "playing") == "0"; }, kPatienceMs));

    // Their Play starts us; our Stop stops them.
    const std::uint64_t from = std::max(lastFrame(here), lastFrame(there));
    peer.Tell("play");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window.Playing().Engine().PlayState == kPlayStatePlay; }, kPatienceMs))
        << "their Play did not start us: " << peer.Output();
    together("their start", from);
    window.ButtonStopClick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return LastSaid(peer, "playing") == "0"; }, kPatienceMs))
        << "our Stop did not stop the other program: " << peer.Output();

    window.AbletonLinkAction->trigger();
}

}  // namespace
}  // namespace mt
