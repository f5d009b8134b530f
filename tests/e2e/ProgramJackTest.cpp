// The whole program on a real MIDI server: the program as main() builds it, on JACK and the
// settings file store, against a JACK server of the test's own. The test picks the receiver's
// port in the device box, clicks Play, lets the real timer play, and clicks the close button
// while notes are sounding; the program's own message loop then ends, and the receiver must have
// seen a Note Off for every Note On.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Only bound how long a failing test waits.
constexpr int kPlayingLimitMs = 20000;
constexpr auto kArrival = 3000ms;
// Periods below this lose messages to dummy-driver overruns on a busy machine.
constexpr int kPeriodFrames = 1024;
// The four steps below; the close comes long before step 0 plays again, twelve steps later.
constexpr std::size_t kNotesToHear = 4;

TEST(ProgramOnJack, PlaysThroughThePickedPortAndTheCloseButtonEndsEveryNote) {
    test::JackTestServer server(kPeriodFrames);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    test::JackMidiReceiver receiver("miditronkel-receiver");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());

    auto program = std::make_unique<Project1>(std::make_unique<JackMidiPlatform>(), store);
    TMidiTronkel& window = *program->MidiTronkel;
    const int receiverIndex =
        window.MidiDeviceComboBox->findText(QString::fromStdString(receiver.PortName()));
    ASSERT_GE(receiverIndex, 0) << receiver.PortName() << " is not in the device box";

    // Four steps of different notes, each longer than the whole run, so notes are sounding
    // when the program is closed.
    ControlRec& controls = window.Controls();
    for (int step = 0; step < 4; ++step) {
        controls.StepCheckBoxes[step]->setChecked(true);
        controls.LetterBoxes[step]->SetItemIndex(step);  // C, D, E, F
        controls.DurationBoxes[step]->SetItemIndex(controls.DurationBoxes[step]->count() - 1);
    }

    // Driven from inside the program's own loop, as a user would.
    bool closed = false;
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.MidiDeviceComboBox->setCurrentIndex(receiverIndex);  // the user's pick
        QTest::mouseClick(window.ButtonPlay, Qt::LeftButton, {}, QPoint(16, 16));
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::size_t noteOns = 0;
        for (const Bytes& message : receiver.WaitFor(0, 0ms)) {
            noteOns += (message.at(0) == 0x90) ? 1 : 0;
        }
        if (noteOns >= kNotesToHear && !closed) {
            closed = true;
            QTest::mouseClick(window.CloseButton1, Qt::LeftButton, {}, QPoint(10, 10));
        }
    });
    poll.start(20);
    // A failing run ends; the window as context cancels this with the test, so that it cannot
    // end a later test's loop.
    QTimer::singleShot(kPlayingLimitMs, &window, [] { QCoreApplication::quit(); });
    EXPECT_EQ(program->Run(), 0);
    poll.stop();
    ASSERT_TRUE(closed) << "too few notes arrived; jackd said:\n" << server.Log();

    // Every note that started has ended, on the one port, and nothing came after the end.
    const std::vector<Bytes> heard = receiver.WaitFor(2 * kNotesToHear, kArrival);
    std::map<int, int> sounding;
    std::size_t noteOns = 0;
    for (const Bytes& message : heard) {
        ASSERT_EQ(message.size(), 3u);
        if (message[0] == 0x90) {
            ++sounding[message[1]];
            ++noteOns;
        } else {
            ASSERT_EQ(message[0], 0x80);
            EXPECT_EQ(message[2], 127);
            --sounding[message[1]];
        }
    }
    EXPECT_EQ(noteOns, kNotesToHear);
    EXPECT_EQ(sounding.size(), kNotesToHear);
    for (const auto& [note, count] : sounding) {
        EXPECT_EQ(count, 0) << "note " << note << " was left sounding (or ended twice)";
    }
    EXPECT_EQ(program->Devices().MidiOut(), nullptr) << "released at the close";
    EXPECT_EQ(CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, kSettingDevice, -1),
              receiverIndex);
    EXPECT_EQ(CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, kSettingFormTop, -1),
              window.y());
    // Once the program is gone its port is too: whatever it sent after the close has arrived.
    program.reset();
    const auto [portClosed, all] = receiver.WaitUntilUnconnected(kArrival);
    EXPECT_TRUE(portClosed) << "the program's port stayed connected after its end";
    EXPECT_EQ(all.size(), heard.size()) << "something was sent after the close";
}

}  // namespace
}  // namespace mt
