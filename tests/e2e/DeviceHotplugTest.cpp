// Devices that come and go under the running program, on a real JACK server of the test's own:
// a port started after the program appears in the device box when the user opens it, one that
// has gone disappears, and a server that stops and starts again while the program plays is found
// again without a restart or a pick, while every note that reached the receiver also ends there.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Project1.h"
#include "midi/MidiRouter.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/NoteLedger.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Only bound how long a failing test waits.
constexpr int kWaitMs = 15000;
constexpr int kPeriodFrames = 1024;

int NoteOns(test::JackMidiReceiver& receiver) {
    int count = 0;
    for (const Bytes& message : receiver.WaitFor(0, 0ms)) {
        count += (message.size() == 3 && message[0] == 0x90) ? 1 : 0;
    }
    return count;
}

// The program's JACK output, with a count of the opens the program tried.
class CountingPlatform : public MidiPlatform {
  public:
    int opens = 0;

    std::uint32_t OutGetNumDevs() override { return inner_.OutGetNumDevs(); }
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override {
        return inner_.OutGetDevCaps(deviceId, caps);
    }
    std::uint32_t OutGetPortName(std::uint32_t deviceId, std::string& name) override {
        return inner_.OutGetPortName(deviceId, name);
    }
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override {
        ++opens;
        return inner_.OutOpen(handle, deviceId);
    }
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override {
        return inner_.OutShortMsg(handle, message, due);
    }
    std::uint32_t OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message, DueTime due,
                                    const GridPosition& at) override {
        return inner_.OutShortMsgOnGrid(handle, message, due, at);
    }
    std::uint32_t OutClose(MidiOutHandle handle) override { return inner_.OutClose(handle); }
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override {
        return inner_.GetErrorText(code, text);
    }

  private:
    JackMidiPlatform inner_;
};

// The entries of the box after the user opened its list.
QStringList ListAsOpened(HudComboBox& box) {
    box.showPopup();
    QStringList items;
    for (int i = 0; i < box.count(); ++i) {
        items << box.itemText(i);
    }
    box.hidePopup();
    return items;
}

TEST(DevicesComeAndGo, PortsAppearAndGoAndAServerThatComesBackIsPlayedAgain) {
    test::JackTestServer server(kPeriodFrames);
    if (!server.Running()) {
        CANNOT_RUN() << "no JACK server for this test: " << server.Reason();
    }
    auto synth = std::make_unique<test::JackMidiReceiver>("mt-synth");
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    auto store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    auto counting = std::make_unique<CountingPlatform>();
    CountingPlatform& platform = *counting;
    Project1 program(std::move(counting), store);
    TMidiTronkel& window = *program.MidiTronkel;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    HudComboBox& box = *window.MidiDeviceComboBox;
    const QString synthPort = QString::fromStdString(synth->PortName());
    ASSERT_EQ(ListAsOpened(box), QStringList{synthPort});

    // A port started after the program is there when the list opens; the choice stays.
    auto late = std::make_unique<test::JackMidiReceiver>("mt-late");
    const QString latePort = QString::fromStdString(late->PortName());
    EXPECT_TRUE(ListAsOpened(box).contains(latePort));
    EXPECT_EQ(box.SelectedText(), synthPort);

    // Playing, four steps a measure, each note shorter than its step, on the synth picked in the
    // box; then the user switches between the two ports while it plays, and each gets notes.
    const auto pick = [&box](const QString& port) {
        const int index = box.findText(port);
        box.setCurrentIndex(index);
        emit box.activated(index);
    };
    ControlRec& controls = window.Controls();
    for (int step : {0, 4, 8, 12}) {
        controls.StepCheckBoxes[step]->setChecked(true);
        controls.DurationBoxes[step]->SetItemIndex(0);
    }
    pick(synthPort);
    QTest::mouseClick(window.ButtonPlay, Qt::LeftButton, {}, QPoint(16, 16));
    ASSERT_TRUE(QTest::qWaitFor([&] { return NoteOns(*synth) >= 2; }, kWaitMs)) << "jackd said:\n"
                                                                                << server.Log();
    for (int round = 0; round < 3; ++round) {
        for (const auto& [port, receiver] :
             {std::pair{&latePort, late.get()}, std::pair{&synthPort, synth.get()}}) {
            const int before = NoteOns(*receiver);
            pick(*port);
            ASSERT_TRUE(QTest::qWaitFor([&] { return NoteOns(*receiver) > before; }, kWaitMs));
        }
    }
    EXPECT_EQ(box.SelectedText(), synthPort);

    // The late port goes: gone from the list, the synth stays chosen where it is now.
    late.reset();
    EXPECT_EQ(ListAsOpened(box), QStringList{synthPort});
    EXPECT_EQ(program.Devices().DeviceIndex(), 0);
    EXPECT_EQ(box.SelectedText(), synthPort);
    EXPECT_TRUE(program.Devices().DeviceOpen());

    // The server stops while playing (its clients first, quietly, as at a session's end).
    synth.reset();
    const int opensBefore = platform.opens;
    server.Stop();
    ErrorBox& report = window.DefaultErrorReport();
    EXPECT_TRUE(QTest::qWaitFor([&] { return report.IsOpen(); }, kWaitMs))
        << "the failure is not shown";
    QMessageBox* const shown = report.OpenBox();
    // The receiver below is a JACK client in this very process, where a user's synthesizer is a
    // process of its own: libjack frees the old server's clients of a process when the process
    // opens a new client, and closing such a client later crashes. So the receiver comes only
    // once the program has tried to reopen, which lets go of the old server's client first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return platform.opens > opensBefore; }, kWaitMs))
        << "the program never tried to open the device again";

    // ... and starts again: playing goes on by itself, through the same device.
    ASSERT_TRUE(server.Restart()) << server.Reason();
    synth = std::make_unique<test::JackMidiReceiver>("mt-synth");
    ASSERT_TRUE(QTest::qWaitFor([&] { return NoteOns(*synth) >= 3; }, kWaitMs))
        << "playing did not resume; jackd said:\n"
        << server.Log();
    EXPECT_EQ(program.Devices().DeviceIndex(), 0);
    // One report, not one a tick, and no longer a failure: the box says what the program plays
    // into now.
    ASSERT_TRUE(report.IsOpen());
    EXPECT_EQ(report.OpenBox(), shown);
    EXPECT_EQ(report.OpenBox()->text().toStdString(), PlaysAgainText(synthPort.toStdString()));
    report.OpenBox()->close();

    // Stop ends what sounds; its Note Offs reach the receiver a latency later.
    QTest::mouseClick(window.ButtonStop, Qt::LeftButton, {}, QPoint(16, 16));
    const bool ended = QTest::qWaitFor(
        [&] { return test::NoteLedger::Of(synth->WaitFor(0, 0ms)).StillSounding() == 0; }, kWaitMs);
    const test::NoteLedger ledger = test::NoteLedger::Of(synth->WaitFor(0, 0ms));
    EXPECT_GE(ledger.noteOns, 3);
    // Every note started on the new server ended there. A note that sounded when the server went
    // may end there too, its Note Off held until the device was back: harmless, and counted.
    EXPECT_TRUE(ended) << ledger.Describe();
    EXPECT_EQ(ledger.onWhileSounding, 0) << ledger.Describe();
    EXPECT_LE(ledger.offWhileSilent, 1) << ledger.Describe();
    window.Guarded([&window] { window.CloseButton1Click(); });
}

}  // namespace
}  // namespace mt
