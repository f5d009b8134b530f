// The whole program with a MIDI input on a real JACK server: the program as main() builds it (its
// doorbell, its listener), a pad client of the test's own writing its hits on exact frames. The
// input and the pad's bindings come from the settings of an earlier run.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/JackMidiSender.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudSpinBox.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Only bound how long a failing test waits.
constexpr int kLimitMs = 20000;
constexpr std::uint32_t kRate = 48000;

// Eight hits of a pad bound to Tap BPM, 300 ms apart to the frame, give 200 BPM as eight clicks
// 300 ms apart do; then its Stop pad hit twice 100 ms apart is a panic: All Notes Off on all 16
// channels of the chosen device.
TEST(ProgramInput, APadTapsTheTempoByItsFramesAndStopsTwiceForAPanic) {
    test::JackTestServer server(256);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver synth("synth");
    test::JackMidiSender pad("pad");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    ASSERT_EQ(WriteSettingText(*store, kSettingDeviceName, synth.PortName()), 0);
    ASSERT_EQ(WriteSettingText(*store, kSettingMidiInput, pad.PortName()), 0);
    ASSERT_EQ(WriteSettingText(*store, kSettingRemoteTapBpm, "Note 10 36"), 0);
    ASSERT_EQ(WriteSettingText(*store, kSettingRemoteStop, "Note 10 38"), 0);

    auto program = std::make_unique<Project1>(std::make_unique<JackMidiPlatform>(), store);
    TMidiTronkel& window = *program->MidiTronkel;
    ASSERT_EQ(program->Input().Chosen(), pad.PortName());
    ASSERT_TRUE(program->Input().Open());

    std::vector<test::JackMidiSender::Timed> hits;
    for (std::uint32_t hit = 0; hit < 8; ++hit) {
        hits.push_back({100 + hit * (kRate * 3 / 10), {0x99, 36, 100}});
    }
    bool tapped = false;
    bool stopped = false;
    QTimer::singleShot(0, [&] { pad.Send(hits); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!tapped && pad.WaitSent(0ms) && window.SpinBox1->Value() == 200.0f) {
            tapped = true;
            pad.Send({{0, {0x99, 38, 100}}, {kRate / 10, {0x99, 38, 100}}});
        }
        if (tapped && !stopped && synth.WaitFor(16, 0ms).size() >= 16) {
            stopped = true;
            QCoreApplication::quit();
        }
    });
    poll.start(10);
    QTimer::singleShot(kLimitMs, &window, [] { QCoreApplication::quit(); });
    program->Run();
    poll.stop();
    EXPECT_TRUE(tapped) << "the tempo shown is " << window.SpinBox1->Value()
                        << (server.Overran() ? "; the server overran" : "");
    ASSERT_TRUE(stopped) << "the All Notes Off did not arrive";
    std::vector<Bytes> expected;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        expected.push_back({static_cast<std::uint8_t>(0xB0 | channel), 123, 0});
    }
    EXPECT_EQ(synth.WaitFor(16, 0ms), expected);
    window.close();
    program.reset();
}

}  // namespace
}  // namespace mt
