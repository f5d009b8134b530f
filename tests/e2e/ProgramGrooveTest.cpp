// The groove in the whole program on a JACK server of the test's own: chosen in the window's own
// menus (the panel's "Swing" and "MIDI Channel", a step's "Ratchet"), played by the real timer
// into a receiver that stamps each message with its frame. At 120 BPM a step is 6000 frames; swung
// 66 % the pair's second sixteenth starts 7920 frames into the pair, and a ratchet of 2 on the
// first sixteenth (which lasts 7920 frames) sounds again 3960 frames in.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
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
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Only bound how long a failing test waits.
constexpr int kPlayingLimitMs = 30000;
constexpr int kConnectLimitMs = 5000;
constexpr int kPeriodFrames = 1024;
// Two measures of three Note Ons each, and the first of the third: the second measure has ended
// every note by then, before Stop.
constexpr std::size_t kNoteOnsToHear = 7;

QAction* Item(const QMenu* menu, const QString& text) {
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

TEST(ProgramGroove, SwingRatchetAndChannelReachTheReceiverOnTheirFrames) {
    test::JackTestServer server(kPeriodFrames);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver receiver("miditronkel-groove-receiver");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    auto program = std::make_unique<Project1>(std::make_unique<JackMidiPlatform>(), store);
    TMidiTronkel& window = *program->MidiTronkel;
    const int receiverIndex =
        window.MidiDeviceComboBox->findText(QString::fromStdString(receiver.PortName()));
    ASSERT_GE(receiverIndex, 0) << receiver.PortName() << " is not in the device box";
    ASSERT_EQ(receiver.SampleRate(), 48000u);

    ControlRec& controls = window.Controls();
    for (int step = 0; step < 2; ++step) {
        controls.StepCheckBoxes[step]->setChecked(true);
        controls.LetterBoxes[step]->SetItemIndex(step);  // C 4, D 4
        controls.DurationBoxes[step]->SetItemIndex(1);   // 50 ms: a step
    }
    bool stopped = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Picked in the box (the only device, so already the chosen one: picked again), which
        // opens its port. The connection goes live some cycles later, on a busy machine later
        // than the output's latency and a step cover, and a note sent before waits and goes out
        // at the first live cycle, off its frame. A musician picks the device before Play; so
        // does this test, so that the first note it measures from can be on time.
        window.MidiDeviceComboBox->setCurrentIndex(receiverIndex);
        emit window.MidiDeviceComboBox->activated(receiverIndex);
        ASSERT_TRUE(QTest::qWaitFor([&] { return receiver.Connected(); }, kConnectLimitMs))
            << "the device's port is not connected";
        ASSERT_TRUE(receiver.WaitUntilConnected(std::chrono::milliseconds(kConnectLimitMs)));
        window.SpinBox1->SetValue(120);
        window.SpinBox1Change();
        Item(window.SwingMenu, "66 %")->trigger();
        Item(window.MidiChannelMenu, "10")->trigger();
        // The first step's own menu, opened by a right click on its check box.
        QWidget* box = controls.StepCheckBoxes[0];
        QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5),
                                box->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(box, &click);
        ASSERT_TRUE(window.StepMenu->isVisible());
        Item(window.RatchetMenu, "2")->trigger();
        window.StepMenu->hide();
        QTest::mouseClick(window.ButtonPlay, Qt::LeftButton, {}, QPoint(16, 16));
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::size_t noteOns = 0;
        for (const Bytes& message : receiver.WaitFor(0, 0ms)) {
            noteOns += message.at(0) == 0x99 ? 1 : 0;
        }
        if (noteOns >= kNoteOnsToHear && !stopped) {
            stopped = true;
            QTest::mouseClick(window.ButtonStop, Qt::LeftButton, {}, QPoint(16, 16));
            QTimer::singleShot(500, [] { QCoreApplication::quit(); });
        }
    });
    poll.start(20);
    QTimer::singleShot(kPlayingLimitMs, &window, [] { QCoreApplication::quit(); });
    program->Run();
    poll.stop();
    ASSERT_TRUE(stopped) << "too few notes arrived; jackd said:\n" << server.Log();

    const std::vector<Bytes> heard = receiver.WaitFor(0, 0ms);
    const std::vector<std::uint64_t> frames = receiver.Frames();
    ASSERT_GE(heard.size(), 12u);
    // Each measure: C at 0, C ended and started again at 3960, D at 7920, the second C ended a
    // step after its start plus its delay (6000 + 3960), D a step after its own (12000 + 1920).
    const std::vector<std::pair<std::uint64_t, Bytes>> measure = {
        {0, {0x99, 60, 64}},    {3960, {0x89, 60, 127}}, {3960, {0x99, 60, 64}},
        {7920, {0x99, 62, 64}}, {9960, {0x89, 60, 127}}, {13920, {0x89, 62, 127}},
    };
    const std::uint64_t first = frames.at(0);
    constexpr std::uint64_t kMeasureFrames = 16 * 6000;
    for (std::size_t i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const auto& [offset, bytes] = measure[i % 6];
        EXPECT_EQ(heard[i], bytes);
        EXPECT_EQ(frames[i] - first, offset + (i / 6) * kMeasureFrames)
            << "overruns: " << receiver.OverrunFrames().size();
    }
    program.reset();
}

// A key of the input's keyboard moves the running pattern from the step after it: the C 4 that
// sounds ends as 60 when its step comes round again as 65; the switch off moves it back. The
// switch is the window's own menu item.
TEST(ProgramGroove, AKeyOfTheInputTransposesFromTheNextStepAndOffGoesBack) {
    test::JackTestServer server(256);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver synth("synth");
    test::JackMidiSender keyboard("keyboard");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    ASSERT_EQ(WriteSettingText(*store, kSettingDeviceName, synth.PortName()), 0);
    ASSERT_EQ(WriteSettingText(*store, kSettingMidiInput, keyboard.PortName()), 0);
    auto program = std::make_unique<Project1>(std::make_unique<JackMidiPlatform>(), store);
    TMidiTronkel& window = *program->MidiTronkel;
    ASSERT_TRUE(program->Input().Open());
    ASSERT_NE(window.TransposeFromInputAction, nullptr);
    window.Controls().StepCheckBoxes[0]->setChecked(true);
    window.Controls().DurationBoxes[0]->SetItemIndex(22);  // 5000 ms: sounding all measure

    const auto noteOns = [&](int note) {
        int count = 0;
        for (const Bytes& message : synth.WaitFor(0, 0ms)) {
            count += message.at(0) == 0x90 && message.at(1) == note ? 1 : 0;
        }
        return count;
    };
    int phase = 0;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.TransposeFromInputAction->trigger();
        window.SpinBox1->SetValue(240);
        window.SpinBox1Change();
        QTest::mouseClick(window.ButtonPlay, Qt::LeftButton, {}, QPoint(16, 16));
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (phase == 0 && noteOns(60) == 1) {
            phase = 1;
            keyboard.Send({{0, {0x90, 65, 100}}, {2400, {0x80, 65, 0}}});
        } else if (phase == 1 && noteOns(65) == 1) {
            phase = 2;
            shown = window.TransposeMark->isVisible() &&
                    window.TransposeMark->text() == QStringLiteral("Transpose +5");
            window.TransposeFromInputAction->trigger();  // off
        } else if (phase == 2 && noteOns(60) == 2) {
            phase = 3;
            QTest::mouseClick(window.ButtonStop, Qt::LeftButton, {}, QPoint(16, 16));
            QTimer::singleShot(300, [] { QCoreApplication::quit(); });
        }
    });
    poll.start(10);
    QTimer::singleShot(kPlayingLimitMs, &window, [] { QCoreApplication::quit(); });
    program->Run();
    poll.stop();
    ASSERT_EQ(phase, 3) << "jackd said:\n" << server.Log();
    EXPECT_TRUE(shown) << "the transposition was not shown";
    EXPECT_FALSE(window.TransposeMark->isVisible());
    const std::vector<Bytes> expected = {{0x90, 60, 64},  {0x80, 60, 127}, {0x90, 65, 64},
                                         {0x80, 65, 127}, {0x90, 60, 64},  {0x80, 60, 127}};
    EXPECT_EQ(synth.WaitFor(6, 3000ms), expected);
    window.close();
    program.reset();
}

}  // namespace
}  // namespace mt
