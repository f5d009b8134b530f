// The whole program following an external MIDI clock, against a JACK server of the test's own: a
// drum machine of the test's (a client writing Start, Timing Clock and Stop on frames it chose)
// leads, the program plays into a receiver that stamps every note with its frame. Each Note On
// must lie exactly the output's latency after the frame of its sixth pulse, the same for every
// note, and Stop must end every note, on the Stop's frame plus that latency.
// The input is the window's own, chosen as under "MIDI Input", read when its doorbell rings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/Project1.h"
#include "midi/MidiListener.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "sequencer/ClockFollower.h"
#include "sequencer/TransportFollower.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/JackMidiSender.h"
#include "tests/e2e/WindowSetup.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

// Only bounds how long a failing test waits.
constexpr int kPatienceMs = 20000;
constexpr int kPeriodFrames = 1024;
constexpr double kRate = 48000;

TEST(ProgramFollowingMidiClock, EachNoteLiesTheOutputLatencyAfterItsSixthPulseAndStopEndsAll) {
    test::JackTestServer server(kPeriodFrames);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver receiver("miditronkel-receiver");
    test::JackMidiSender drums("drum-machine");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    auto program = std::make_unique<Project1>(std::make_unique<JackMidiPlatform>(), store);
    TMidiTronkel& window = *program->MidiTronkel;
    ASSERT_TRUE(test::PickDevice(window, receiver.PortName()))
        << receiver.PortName() << " is not in the device box";

    // Every step plays a note of its own, 2 s long: the notes of the last steps still sound at
    // the Stop.
    const std::map<int, int> stepOfNote = test::GiveEveryStepANoteOfItsOwn(window, kStepCount, 21);
    window.FollowMidiClockAction->trigger();
    ASSERT_TRUE(window.Playing().MidiClockFollower().Enabled());

    window.ChooseMidiInput(drums.PortName());
    ASSERT_TRUE(program->Input().Open());
    EXPECT_EQ(window.MidiInputMenu->title(), QStringLiteral("MIDI Input"));

    // 20 steps at 150 BPM, the pulses on whole frames as a drum machine's are, then Stop half a
    // pulse after the last.
    const double pulseFrames = kRate * 60 / (150.0 * 24);
    constexpr int kPulses = 6 * 20 - 2;
    std::vector<test::JackMidiSender::Timed> script;
    script.push_back({0, {0xFA}});
    for (int k = 0; k < kPulses; ++k) {
        script.push_back({static_cast<std::uint32_t>(std::llround(300 + k * pulseFrames)), {0xF8}});
    }
    script.push_back(
        {static_cast<std::uint32_t>(std::llround(300 + (kPulses - 0.5) * pulseFrames)), {0xFC}});
    drums.Send(script);
    // The program's events run meanwhile: it reads its input as it wakes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return drums.WaitSent(0ms); }, kPatienceMs));
    const std::vector<std::uint32_t> sent = drums.SentFrames();
    ASSERT_EQ(sent.size(), script.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.Playing().MidiClockFollower().Playing(); },
                                kPatienceMs));
    EXPECT_NE(window.Engine().PlayState, kPlayStatePlay);

    FrameClock frames;
    ASSERT_TRUE(program->Devices().FrameClockNow(frames));
    const auto latency = static_cast<std::int64_t>(frames.LatencyFrames);
    ASSERT_GT(latency, 0);
    const std::uint32_t stopFrame = sent.back();

    // Every note ended, the ones still sounding at the Stop on its frame plus the latency.
    std::map<int, int> sounding;
    std::vector<std::vector<std::uint8_t>> heard;
    std::vector<std::uint64_t> at;
    const auto ended = [&] {
        heard = receiver.WaitFor(0, 0ms);
        at = receiver.Frames();
        sounding.clear();
        for (const auto& message : heard) {
            sounding[message.at(1)] += message.at(0) == 0x90 ? 1 : -1;
        }
        return !heard.empty() && std::all_of(sounding.begin(), sounding.end(),
                                             [](const auto& e) { return e.second == 0; });
    };
    ASSERT_TRUE(QTest::qWaitFor(ended, kPatienceMs)) << "a note was left sounding";
    ASSERT_EQ(at.size(), heard.size());

    std::size_t notes = 0;
    std::size_t endedAtStop = 0;
    for (std::size_t i = 0; i < heard.size(); ++i) {
        const auto frame = static_cast<std::uint32_t>(at[i]);
        if (heard[i][0] == 0x80) {
            if (frame == static_cast<std::uint32_t>(stopFrame + latency)) {
                ++endedAtStop;
            } else {
                EXPECT_LT(static_cast<std::int32_t>(frame - stopFrame - latency), 0)
                    << "a Note Off after the Stop's frame";
            }
            continue;
        }
        ASSERT_EQ(heard[i][0], 0x90);
        // Note k is step k, on pulse 6k (script entry 1 + 6k).
        const std::size_t pulse = 1 + 6 * notes;
        ASSERT_LT(pulse, sent.size() - 1);
        EXPECT_EQ(stepOfNote.at(heard[i][1]), static_cast<int>(notes % 16)) << "note " << notes;
        EXPECT_EQ(static_cast<std::int32_t>(frame - sent[pulse]), latency) << "note " << notes;
        ++notes;
    }
    EXPECT_EQ(notes, 20u);
    EXPECT_GE(endedAtStop, 10u) << "the notes sounding at the Stop end on its frame";
    EXPECT_NEAR(window.Playing().MidiClockFollower().Tempo(), 150.0, 0.1);
    EXPECT_EQ(window.SpinBox1->Text(), QStringLiteral("150.0"));
    EXPECT_FALSE(server.Overran() && notes != 20u) << server.Log();
}

}  // namespace
}  // namespace mt
