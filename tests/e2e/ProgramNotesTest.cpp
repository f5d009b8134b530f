// The whole program on a JACK server of the test's own, played as a user plays it, with receivers
// that check every Note On and Note Off they get: each Note On ends with exactly one Note Off, on
// the port it went to, and no Note Off comes without its Note On.
//
// Between the program and the receivers lies the JACK graph, which loses messages when a client
// overruns its cycle (a busy machine, no realtime scheduling). So the program's own part is
// checked where it hands the messages to the MIDI system, strictly; a receiver must get nothing
// else, and all of it whenever the server logged no overrun.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <jack/jack.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Project1.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "settings/DesignedSettings.h"
#include "settings/FileRegistryStore.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/NoteLedger.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"
#include "ui/MidiTronkel.h"
#include "ui/controls/HudButton.h"
#include "ui/controls/HudCheckBox.h"
#include "ui/controls/HudComboBox.h"
#include "ui/controls/HudSpinBox.h"
#include "ui/controls/ImageView.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Messages = std::vector<Bytes>;
using ::testing::HasSubstr;
using ::testing::Not;

// Periods below this lose many messages to dummy-driver overruns on a busy machine.
constexpr int kPeriodFrames = 1024;
// Only bound how long a failing test waits.
constexpr int kRunLimitMs = 120000;
constexpr auto kArrival = 3000ms;

Bytes Unpack(std::uint32_t message) {
    return {static_cast<std::uint8_t>(message & 0xFF),
            static_cast<std::uint8_t>((message >> 8) & 0xFF),
            static_cast<std::uint8_t>((message >> 16) & 0xFF)};
}

// The system's JACK ports through our JACK output, with a record of every message the program
// handed over successfully, by device, and of every close. Refuses one Note Off on request, as a
// device that fails at the end would.
class RecordingPlatform : public MidiPlatform {
  public:
    // Which port (handle) each sent message went through and when, on the server's clock.
    struct Route {
        MidiOutHandle handle = 0;
        std::uint64_t jackUsecs = 0;
    };
    std::map<std::uint32_t, Messages> sent;              // by device identifier
    std::map<std::uint32_t, std::vector<Route>> routes;  // beside sent
    std::vector<std::uint32_t> closed;                   // device identifiers, in order
    // Every open and close and every refused message, with its time on the server's clock, for
    // a failure's report.
    std::string events;
    // The next Note Off of this pitch is refused (-1: none).
    int refuseNoteOff = -1;

    std::uint32_t OutGetNumDevs() override { return inner_.OutGetNumDevs(); }
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override {
        return inner_.OutGetDevCaps(deviceId, caps);
    }
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override {
        const std::uint32_t result = inner_.OutOpen(handle, deviceId);
        if (result == kMidiOk) {
            devices_[handle] = deviceId;
        }
        Event("open device " + std::to_string(deviceId) + ": port " + std::to_string(handle),
              result);
        return result;
    }
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override {
        return Record(handle, message, [&] { return inner_.OutShortMsg(handle, message, due); });
    }
    std::uint32_t OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message, DueTime due,
                                    const GridPosition& at) override {
        return Record(handle, message,
                      [&] { return inner_.OutShortMsgOnGrid(handle, message, due, at); });
    }
    template <typename Send>
    std::uint32_t Record(MidiOutHandle handle, std::uint32_t message, Send send) {
        const Bytes bytes = Unpack(message);
        if (bytes[0] == 0x80 && bytes[1] == refuseNoteOff) {
            refuseNoteOff = -1;
            return kMidiNotReady;
        }
        const std::uint64_t at = jack_get_time();
        const std::uint32_t result = send();
        if (result == kMidiOk) {
            sent[devices_.at(handle)].push_back(bytes);
            routes[devices_.at(handle)].push_back({handle, at});
        } else {
            Event("message " + std::to_string(message) + " to port " + std::to_string(handle),
                  result);
        }
        return result;
    }
    std::uint32_t OutClose(MidiOutHandle handle) override {
        const std::uint32_t result = inner_.OutClose(handle);
        if (result == kMidiOk) {
            closed.push_back(devices_.at(handle));
        }
        Event("close port " + std::to_string(handle), result);
        return result;
    }
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override {
        return inner_.GetErrorText(code, text);
    }

  private:
    void Event(const std::string& what, std::uint32_t result) {
        events += std::to_string(jack_get_time() / 1000) + " ms: " + what + ", result " +
                  std::to_string(result) + "\n";
    }

    JackMidiPlatform inner_;
    std::map<MidiOutHandle, std::uint32_t> devices_;
};

// Actions at given delays, one after another, inside the program's own loop.
class Script {
  public:
    void At(int delayMs, std::function<void()> action) {
        steps_.push_back({delayMs, std::move(action)});
    }
    void Start() { Next(0); }

  private:
    void Next(std::size_t index) {
        if (index == steps_.size()) {
            return;
        }
        QTimer::singleShot(steps_[index].delayMs, Qt::PreciseTimer, [this, index] {
            steps_[index].action();
            Next(index + 1);
        });
    }

    struct Step {
        int delayMs;
        std::function<void()> action;
    };
    std::vector<Step> steps_;
};

class ProgramNotes : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<test::JackTestServer>(kPeriodFrames);
        if (!server->Running()) {
            CANNOT_RUN() << "no JACK server for this test: " << server->Reason();
        }
        ASSERT_TRUE(config.isValid());
        store = std::make_shared<FileRegistryStore>(config.path().toStdString());
    }

    void StartProgram() {
        auto recording = std::make_unique<RecordingPlatform>();
        platform = recording.get();
        program = std::make_unique<Project1>(std::move(recording), store);
        window = program->MidiTronkel;
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    int IndexOf(const test::JackMidiReceiver& receiver) const {
        return window->MidiDeviceComboBox->findText(QString::fromStdString(receiver.PortName()));
    }

    // The user picks the entry in the device box. The box shows its first entry from the start;
    // picking it changes nothing there, so its handler is run as the box would run it.
    void Pick(int index) {
        if (window->MidiDeviceComboBox->currentIndex() == index) {
            window->Guarded([this] { window->MidiDeviceComboBoxChange(); });
        } else {
            window->MidiDeviceComboBox->setCurrentIndex(index);
        }
    }

    // Through the window system, as the user's click comes.
    void Click(QWidget* control) { QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(10, 10)); }

    void SetTempo(float bpm) {
        window->SpinBox1->SetValue(bpm);
        window->Guarded([this] { window->SpinBox1Change(); });
    }

    // letter: 0 "C" to 6 "B"; the duration item 0 is 400 ms, the last 5000 ms.
    void SetStep(int step, int letter, int durationItem) {
        ControlRec& controls = window->Controls();
        controls.StepCheckBoxes[step]->setChecked(true);
        controls.LetterBoxes[step]->SetItemIndex(letter);
        controls.DurationBoxes[step]->SetItemIndex(durationItem);
    }

    int Longest() const { return window->Controls().DurationBoxes[0]->count() - 1; }

    int Run(Script& script) {
        script.Start();
        // Bound to the window, so that it goes with the test and never ends a later one's loop.
        QTimer::singleShot(kRunLimitMs, window, [] { QCoreApplication::quit(); });
        return program->Run();
    }

    // What went where and when, for a failure: each message the program sent (through which of
    // its ports, when on the server's clock, from the first send) and each the receiver got (at
    // which frame of the server, from the first arrival).
    static std::string Timeline(const Messages& handed,
                                const std::vector<RecordingPlatform::Route>& ports,
                                const Messages& got, const std::vector<std::uint64_t>& frames) {
        const auto hex = [](const Bytes& bytes) {
            std::string text;
            for (const std::uint8_t byte : bytes) {
                static const char* digits = "0123456789abcdef";
                text += {digits[byte >> 4], digits[byte & 15], ' '};
            }
            return text;
        };
        std::string text = "sent (port handle, ms after " +
                           std::to_string(ports.empty() ? 0 : ports[0].jackUsecs / 1000) +
                           " ms on the server's clock):\n";
        for (std::size_t i = 0; i < handed.size() && i < ports.size(); ++i) {
            text += "  " + hex(handed[i]) + " port " + std::to_string(ports[i].handle) + " at " +
                    std::to_string(static_cast<double>(ports[i].jackUsecs - ports[0].jackUsecs) /
                                   1000.0) +
                    "\n";
        }
        text += "got (frame from the first arrival):\n";
        for (std::size_t i = 0; i < got.size() && i < frames.size(); ++i) {
            text += "  " + hex(got[i]) + " frame " + std::to_string(frames[i] - frames[0]) + "\n";
        }
        return text;
    }

    // The program ends as a process would, its JACK client and ports with it; what it handed
    // over stays in sent and routes.
    void EndProgram() {
        sent = platform->sent;
        routes = platform->routes;
        events = platform->events;
        platform = nullptr;
        window = nullptr;
        program.reset();
    }

    // After EndProgram: the program's part, strictly; the receiver's, as far as the JACK graph
    // lets it: exactly what was sent, unless the server logged an overrun, and then at least
    // nothing that was not sent there (see test::OnlyFrom).
    void ExpectEveryNoteEndedOnce(std::uint32_t device, test::JackMidiReceiver& receiver,
                                  const std::string& where) {
        SCOPED_TRACE(where);
        const test::NoteLedger handed = test::NoteLedger::Of(sent[device]);
        EXPECT_TRUE(handed.Clean()) << "the program sent " << handed.Describe();
        // With the program's ports gone, everything they carried has arrived.
        const auto [unconnected, got] = receiver.WaitUntilUnconnected(kArrival);
        EXPECT_TRUE(unconnected) << "a port stayed connected to the receiver";
        const std::string timeline =
            Timeline(sent[device], routes[device], got, receiver.Frames()) +
            "opens, closes and refusals:\n" + events + "jackd said:\n" + server->Log();
        EXPECT_TRUE(test::OnlyFrom(got, sent[device]))
            << "the receiver got what the program did not send there\n"
            << timeline;
        const test::NoteLedger heard = test::NoteLedger::Of(got);
        const bool overruns = server->Overran();
        if (!overruns) {
            EXPECT_EQ(got, sent[device]) << "the receiver heard " << heard.Describe() << "\n"
                                         << timeline;
        }
    }

    std::unique_ptr<test::JackTestServer> server;
    QTemporaryDir config;
    std::shared_ptr<FileRegistryStore> store;
    RecordingPlatform* platform = nullptr;  // owned by the program
    // What the program sent, by device, once it has ended.
    std::map<std::uint32_t, Messages> sent;
    std::map<std::uint32_t, std::vector<RecordingPlatform::Route>> routes;
    std::string events;
    std::unique_ptr<Project1> program;
    TMidiTronkel* window = nullptr;
};

// Play and Stop pressed 20 to 50 ms apart, 200 times, at 512 BPM: some Plays end before their
// first tick, others after it. Every note that started ends exactly once.
TEST_F(ProgramNotes, PlayAndStopInQuickSuccessionEndEveryNoteOnce) {
    test::JackMidiReceiver receiver("miditronkel-receiver");
    StartProgram();
    const int index = IndexOf(receiver);
    ASSERT_GE(index, 0);
    Pick(index);
    SetStep(0, 0, 0);
    SetTempo(512);

    std::mt19937 random(13);
    std::uniform_int_distribution<int> pause(20, 50);
    Script script;
    for (int cycle = 0; cycle < 200; ++cycle) {
        script.At(pause(random), [this] { Click(window->ButtonPlay); });
        script.At(pause(random), [this] { Click(window->ButtonStop); });
    }
    script.At(200, [this] { Click(window->CloseButton1); });
    EXPECT_EQ(Run(script), 0);
    EndProgram();

    EXPECT_GT(test::NoteLedger::Of(sent[static_cast<std::uint32_t>(index)]).noteOns, 20)
        << "too few Plays reached a tick";
    ExpectEveryNoteEndedOnce(static_cast<std::uint32_t>(index), receiver, "the receiver");
}

// Switching between two receivers 30 times while long notes play at 512 BPM: each note ends on
// the port it started on, none is left sounding on the port switched away from, and the port
// switched to gets no Note Off for a note it never had.
TEST_F(ProgramNotes, SwitchingDevicesWhilePlayingEndsEachNoteWhereItStarted) {
    test::JackMidiReceiver first("miditronkel-first");
    test::JackMidiReceiver second("miditronkel-second");
    StartProgram();
    const int a = IndexOf(first);
    const int b = IndexOf(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    for (int step = 0; step < 16; ++step) {
        SetStep(step, step % 7, step % 3 == 0 ? Longest() : 0);
    }
    SetTempo(512);
    Pick(a);

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(40, 160);
    Script script;
    script.At(0, [this] { Click(window->ButtonPlay); });
    for (int pick = 1; pick <= 30; ++pick) {
        script.At(pause(random), [this, pick, a, b] { Pick(pick % 2 == 1 ? b : a); });
    }
    script.At(300, [this] { Click(window->ButtonStop); });
    script.At(100, [this] { Click(window->CloseButton1); });
    EXPECT_EQ(Run(script), 0);
    EndProgram();

    ExpectEveryNoteEndedOnce(static_cast<std::uint32_t>(a), first, "first port");
    ExpectEveryNoteEndedOnce(static_cast<std::uint32_t>(b), second, "second port");
}

// Notes longer than a cycle of steps, steps that share a pitch, and pitches changed in the grid
// while they sound: a step's new note never leaves its old one sounding, and two notes of one
// pitch never overlap on the port.
TEST_F(ProgramNotes, RetriggeredStepsAndSharedPitchesEndEveryNoteOnce) {
    test::JackMidiReceiver receiver("miditronkel-receiver");
    StartProgram();
    const int index = IndexOf(receiver);
    ASSERT_GE(index, 0);
    Pick(index);
    for (int step = 0; step < 16; step += 2) {
        SetStep(step, step % 4 == 0 ? 0 : 2, Longest());  // C and E, 5000 ms each
    }
    SetTempo(512);

    Script script;
    script.At(0, [this] { Click(window->ButtonPlay); });
    for (int edit = 0; edit < 12; ++edit) {
        script.At(250, [this, edit] {
            window->Controls().LetterBoxes[(edit * 2) % 16]->SetItemIndex(edit % 7);
        });
    }
    script.At(300, [this] { Click(window->ButtonStop); });
    script.At(100, [this] { Click(window->CloseButton1); });
    EXPECT_EQ(Run(script), 0);
    EndProgram();

    EXPECT_GT(test::NoteLedger::Of(sent[static_cast<std::uint32_t>(index)]).noteOns, 40);
    ExpectEveryNoteEndedOnce(static_cast<std::uint32_t>(index), receiver, "the receiver");
}

// With steps 2, 4 and 6 sounding and the Note Off of step 2 refused at the end, the program
// still ends steps 4 and 6, closes the port and ends. On the close button and the window
// manager's close the refusal is shown, with the window still there, before the program ends; on
// a terminating signal, where no one may be looking, it goes to standard error.
enum class EndPath { CloseButton, WindowManager, Signal };

class RefusedNoteOffAtTheEnd : public ProgramNotes,
                               public ::testing::WithParamInterface<EndPath> {};

TEST_P(RefusedNoteOffAtTheEnd, EndsTheOtherNotesClosesThePortAndSaysSo) {
    test::JackMidiReceiver receiver("miditronkel-receiver");
    StartProgram();
    const int index = IndexOf(receiver);
    ASSERT_GE(index, 0);
    Pick(index);
    for (const auto& [step, letter] : {std::pair{2, 1}, {4, 2}, {6, 3}}) {  // D4 E4 F4
        SetStep(step, letter, Longest());
    }

    QString shown;
    bool windowShownThen = false;
    bool portClosedThen = false;
    bool ended = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            windowShownThen = window->isVisible();
            portClosedThen = !platform->closed.empty();
            box->button(QMessageBox::Ok)->click();
        }
    });
    poll.start(20);

    Script script;
    script.At(0, [this] { Click(window->ButtonPlay); });
    // Step 6 plays at the seventh tick, about a second in at 90 BPM; step 2 plays again only
    // after all sixteen.
    script.At(1600, [&, this] {
        platform->refuseNoteOff = 62;
        ended = true;
        testing::internal::CaptureStderr();
        switch (GetParam()) {
            case EndPath::CloseButton:
                Click(window->CloseButton1);
                break;
            case EndPath::WindowManager:
                window->windowHandle()->close();
                break;
            case EndPath::Signal:
                std::raise(SIGTERM);
                break;
        }
    });
    EXPECT_EQ(Run(script), 0);
    poll.stop();
    const std::string said = ended ? testing::internal::GetCapturedStderr() : std::string();
    ASSERT_TRUE(ended);

    const Messages expected = {
        {0x90, 62, 64}, {0x90, 64, 64}, {0x90, 65, 64}, {0x80, 64, 127}, {0x80, 65, 127}};
    EXPECT_EQ(platform->sent[static_cast<std::uint32_t>(index)], expected);
    EXPECT_THAT(platform->closed, ::testing::ElementsAre(static_cast<std::uint32_t>(index)));
    const Messages got = receiver.WaitFor(expected.size(), kArrival);
    EXPECT_TRUE(test::OnlyFrom(got, expected));
    if (!server->Overran()) {
        EXPECT_EQ(got, expected);
    }
    EXPECT_EQ(program->Devices().MidiOut(), nullptr) << "released";
    EXPECT_EQ(CreateEasyRegistry1(store)->ReadSetting(kSettingsSection, kSettingDevice, -1), index);

    // The JACK output's own text for the refusal code.
    const std::string refusal =
        "The MIDI output device cannot take a message now: too many are waiting to go out.";
    if (GetParam() == EndPath::Signal) {
        EXPECT_EQ(said, "Midi Tronkel: " + refusal + "\n");
        EXPECT_TRUE(shown.isEmpty()) << "no box where no one may look";
    } else {
        EXPECT_EQ(shown.toStdString(), refusal);
        EXPECT_TRUE(windowShownThen) << "the report was hidden with the window";
        EXPECT_TRUE(portClosedThen) << "the port was closed before the report";
        EXPECT_THAT(said, Not(HasSubstr(refusal))) << "only in the box";
    }
}

INSTANTIATE_TEST_SUITE_P(EndPaths, RefusedNoteOffAtTheEnd,
                         ::testing::Values(EndPath::CloseButton, EndPath::WindowManager,
                                           EndPath::Signal),
                         [](const ::testing::TestParamInfo<EndPath>& info) {
                             switch (info.param) {
                                 case EndPath::CloseButton:
                                     return std::string("CloseButton");
                                 case EndPath::WindowManager:
                                     return std::string("WindowManager");
                                 default:
                                     return std::string("Signal");
                             }
                         });

}  // namespace
}  // namespace mt
