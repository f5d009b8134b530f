#include "midi/platform/rtmidi/RtMidiPlatform.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "midi/Midi.h"
#include "midi/MidiRouter.h"
#include "midi/platform/rtmidi/RtMidiInput.h"
#include "midi/platform/rtmidi/RtMidiOutput.h"
#include "tests/support/RecordingDeviceBox.h"
#include "tests/support/StderrCapture.h"

namespace mt {
namespace {

// These hold on any machine, whatever MIDI service it runs; the tests against a real JACK
// server are in the end-to-end tests.

TEST(RtMidiPlatformTest, EveryCodeItReturnsHasItsOwnText) {
    RtMidiPlatform platform;
    std::set<std::u16string> texts;
    for (const std::uint32_t code :
         {kMidiError, kMidiBadDeviceId, kMidiInvalidHandle, kMidiNoDriver, kMidiNoMemory,
          kMidiInvalidParam, kMidiNotReady, kMidiNoDevice}) {
        std::u16string text;
        EXPECT_EQ(platform.GetErrorText(code, text), 0u) << code;
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_LT(text.size(), 128u) << code;
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), 8u) << "two codes share a text";

    for (const std::uint32_t code : {0u, 3u, 70u, 1000u}) {
        std::u16string text;
        EXPECT_NE(platform.GetErrorText(code, text), 0u) << code;
    }
}

// A machine without a JACK server (and maybe without an ALSA sequencer) is the common case: the
// program must come up without a word on the terminal. RtMidi, libjack and the ALSA library
// each print their own complaint when asked to start without their service.
TEST(RtMidiPlatformTest, AnApiThatCannotStartAddsNoDeviceAndPrintsNothing) {
    // A server name nobody runs: this process finds no JACK server, whatever the machine runs.
    setenv("JACK_DEFAULT_SERVER", ("miditronkel-absent-" + std::to_string(getpid())).c_str(), 1);
    test::StderrCapture capture;
    {
        RtMidiPlatform platform;
        platform.OutGetNumDevs();
        platform.OutGetNumDevs();  // a second listing asks JACK again
    }
    EXPECT_EQ(capture.Text(), "");
}

// RtMidi's own input on a machine without an ALSA sequencer (these): no sources, nothing opened,
// not a word on the terminal.
TEST(RtMidiPlatformTest, WithoutASequencerTheInputHasNoSourcesAndPrintsNothing) {
    test::StderrCapture capture;
    RtMidiPlatform platform;
    std::vector<std::string> sources = {"stale"};
    EXPECT_EQ(platform.InGetSources(sources), kMidiOk);
    if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
        EXPECT_TRUE(sources.empty());
        MidiInputQueue queue;
        MidiInHandle handle = 0;
        EXPECT_EQ(platform.InOpen(handle, "Pads:out", queue), kMidiNoDriver);
        EXPECT_EQ(handle, 0u);
    }
    EXPECT_EQ(platform.InStatus(1), kMidiInvalidHandle);
    EXPECT_EQ(platform.InClose(1), kMidiInvalidHandle);
    EXPECT_EQ(capture.Text(), "");
}

TEST(RtMidiPlatformTest, RefusesIdentifiersAndHandlesItDoesNotKnow) {
    RtMidiPlatform platform;
    const std::uint32_t count = platform.OutGetNumDevs();
    MidiOutCaps caps;
    EXPECT_EQ(platform.OutGetDevCaps(count, caps), kMidiBadDeviceId);
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, count), kMidiBadDeviceId);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(platform.OutShortMsg(0, 0x00643C90, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(0), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(12345), kMidiInvalidHandle);
}

// --- Through the seam, as ALSA's sequencer behaves: a send goes to the port's subscribers, and a
// subscription goes when its destination goes, so a send then "succeeds" into nothing.

using Bytes = std::vector<unsigned char>;

class FakeOutput;

struct FakeSequencer {
    // The writable ports as RtMidi names them, in ALSA's order.
    std::vector<std::string> ports;
    // What each port received, by its RtMidi name.
    std::map<std::string, std::vector<Bytes>> received;
    // The outputs that exist now.
    std::set<FakeOutput*> outputs;
};

class FakeOutput : public RtMidiOutput {
  public:
    explicit FakeOutput(FakeSequencer& sequencer) : sequencer_(sequencer) {
        sequencer_.outputs.insert(this);
    }
    ~FakeOutput() override { sequencer_.outputs.erase(this); }
    FakeOutput(const FakeOutput&) = delete;
    FakeOutput& operator=(const FakeOutput&) = delete;
    void setErrorCallback(RtMidiErrorCallback, void*) override {}
    unsigned int getPortCount() override { return static_cast<unsigned>(sequencer_.ports.size()); }
    std::string getPortName(unsigned int number) override {
        return number < sequencer_.ports.size() ? sequencer_.ports[number] : std::string();
    }
    void openPort(unsigned int number, const std::string&) override {
        subscribed_ = sequencer_.ports.at(number);
    }
    bool isPortOpen() const override { return !subscribed_.empty(); }
    void closePort() override { subscribed_.clear(); }
    void sendMessage(const unsigned char* bytes, std::size_t size) override {
        // The subscription died with its destination, even when a port of that name came back.
        if (alive_ && std::find(sequencer_.ports.begin(), sequencer_.ports.end(), subscribed_) !=
                          sequencer_.ports.end()) {
            sequencer_.received[subscribed_].push_back(Bytes(bytes, bytes + size));
        }
    }
    // The destination went away: the subscription is gone for good.
    void Unsubscribe() { alive_ = false; }

  private:
    FakeSequencer& sequencer_;
    std::string subscribed_;
    bool alive_ = true;
};

class RtMidiSeamTest : public ::testing::Test {
  protected:
    void SetUp() override { sequencer.ports = {"Synth:in 128:0", "Keys:in 129:0"}; }
    RtMidiOutputFactory Factory() {
        return [this]() -> std::unique_ptr<RtMidiOutput> {
            return std::make_unique<FakeOutput>(sequencer);
        };
    }
    // The destination goes: every subscription to it goes with it.
    void RemovePort(const std::string& name) {
        sequencer.ports.erase(std::find(sequencer.ports.begin(), sequencer.ports.end(), name));
        for (FakeOutput* out : sequencer.outputs) {
            if (out->isPortOpen()) {
                out->Unsubscribe();
            }
        }
    }

    FakeSequencer sequencer;
};

TEST_F(RtMidiSeamTest, SendsTheExactBytesToTheDestinationItOpened) {
    RtMidiPlatform platform(Factory());
    ASSERT_EQ(platform.OutGetNumDevs(), 2u);
    std::string name;
    EXPECT_EQ(platform.OutGetPortName(1, name), kMidiOk);
    EXPECT_EQ(name, "Keys:in");
    MidiOutHandle handle = 0;
    ASSERT_EQ(platform.OutOpen(handle, 1), kMidiOk);
    EXPECT_EQ(platform.OutShortMsg(handle, 0x00643C90, kDueNow), kMidiOk);
    EXPECT_EQ(platform.OutShortMsg(handle, 0x0000C0, kDueNow), kMidiOk);  // two bytes
    EXPECT_EQ(platform.OutShortMsg(handle, 0x0000F8, kDueNow), kMidiOk);  // one
    EXPECT_EQ(sequencer.received["Keys:in 129:0"],
              (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xC0, 0x00}, {0xF8}}));
    EXPECT_TRUE(sequencer.received["Synth:in 128:0"].empty());
    EXPECT_EQ(platform.OutClose(handle), kMidiOk);
}

// A synthesizer that is restarted: its port goes, and comes back under another client number.
// The send in between is refused as the device being gone, never a silent success; a new open
// finds the port by its name and the notes arrive again.
TEST_F(RtMidiSeamTest, ADestinationThatGoesIsReportedAndFoundAgainByItsName) {
    RtMidiPlatform platform(Factory());
    platform.OutGetNumDevs();
    MidiOutHandle handle = 0;
    ASSERT_EQ(platform.OutOpen(handle, 0), kMidiOk);
    ASSERT_EQ(platform.OutShortMsg(handle, 0x00643C90, kDueNow), kMidiOk);

    RemovePort("Synth:in 128:0");
    EXPECT_EQ(platform.OutShortMsg(handle, 0x007F3C80, kDueNow), kMidiNoDevice);
    sequencer.ports.push_back("Synth:in 130:0");
    EXPECT_EQ(platform.OutShortMsg(handle, 0x007F3C80, kDueNow), kMidiNoDevice)
        << "the old subscription does not come back with the port";

    EXPECT_EQ(platform.OutClose(handle), kMidiOk);
    ASSERT_EQ(platform.OutOpen(handle, 0), kMidiOk) << "found by name, not by its old numbers";
    EXPECT_EQ(platform.OutShortMsg(handle, 0x00643E90, kDueNow), kMidiOk);
    EXPECT_EQ(sequencer.received["Synth:in 130:0"], (std::vector<Bytes>{{0x90, 0x3E, 0x64}}));
    EXPECT_EQ(sequencer.received["Synth:in 128:0"], (std::vector<Bytes>{{0x90, 0x3C, 0x64}}));
}

// The same through the device owner: the failure is reported once, and a second later the device
// is opened again by its name and plays on.
TEST_F(RtMidiSeamTest, PlayingGoesOnByItselfWhenTheDestinationComesBack) {
    RtMidiPlatform platform(Factory());
    std::int64_t now = 0;
    MidiRouter router(platform, [&now] { return now; });
    router.CreateMidiOut();
    const MidiDeviceId synth = router.ChosenDevice();
    router.Send(synth, 0x90, 60, 100, kDueNow);
    RemovePort("Synth:in 128:0");
    EXPECT_THROW(router.Send(synth, 0x80, 60, 127, kDueNow), Exception);
    sequencer.ports.push_back("Synth:in 131:0");
    now += MidiRouter::kReopenIntervalMs;
    EXPECT_NO_THROW(router.Send(synth, 0x90, 62, 100, kDueNow));
    EXPECT_EQ(sequencer.received["Synth:in 131:0"], (std::vector<Bytes>{{0x90, 62, 100}}));
}

// --- The input through its seam, as ALSA's sequencer behaves: RtMidi's own thread calls back
// with each message; the readable ports are listed with their numbers.

struct FakeInput : RtMidiInput {
    explicit FakeInput(std::vector<std::string>& sources, FakeInput** opened)
        : sources_(sources), opened_(opened) {}
    ~FakeInput() override {
        if (*opened_ == this) {
            *opened_ = nullptr;
        }
    }
    void setErrorCallback(RtMidiErrorCallback, void*) override {}
    unsigned int getPortCount() override { return static_cast<unsigned>(sources_.size()); }
    std::string getPortName(unsigned int number) override {
        return number < sources_.size() ? sources_[number] : std::string();
    }
    void setCallback(RtMidiIn::RtMidiCallback callback, void* data) override {
        callback_ = callback;
        data_ = data;
    }
    void openPort(unsigned int number, const std::string& name) override {
        port = sources_.at(number);
        ownName = name;
        *opened_ = this;
    }
    bool isPortOpen() const override { return !port.empty(); }
    void closePort() override {
        port.clear();
        callback_ = nullptr;
    }
    // What RtMidi's thread does for an incoming message.
    void Receive(Bytes bytes) {
        if (callback_ != nullptr) {
            callback_(0.0, &bytes, data_);
        }
    }

    std::string port;
    std::string ownName;

  private:
    std::vector<std::string>& sources_;
    FakeInput** opened_;
    RtMidiIn::RtMidiCallback callback_ = nullptr;
    void* data_ = nullptr;
};

std::int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

TEST(RtMidiInputSeamTest, ListsOpensReceivesAndSeesASourceGo) {
    std::vector<std::string> sources = {"Pads:out 20:0", "MidiTronkel:Output 130:0",
                                        "Drum machine:clock 24:1"};
    FakeInput* opened = nullptr;
    RtMidiPlatform platform([]() -> std::unique_ptr<RtMidiOutput> { return nullptr; },
                            [&]() -> std::unique_ptr<RtMidiInput> {
                                return std::make_unique<FakeInput>(sources, &opened);
                            },
                            [] { return std::vector<int>{130}; });
    std::vector<std::string> names;
    ASSERT_EQ(platform.InGetSources(names), kMidiOk);
    // Without ALSA's numbers, and without the program's own ports (client 130 is ours).
    EXPECT_EQ(names, (std::vector<std::string>{"Pads:out", "Drum machine:clock"}));

    MidiInputQueue queue;
    MidiInHandle handle = 0;
    EXPECT_EQ(platform.InOpen(handle, "Keys:out", queue), kMidiBadDeviceId);
    // The source found by its name though its numbers changed since it was listed.
    sources[2] = "Drum machine:clock 28:1";
    ASSERT_EQ(platform.InOpen(handle, "Drum machine:clock", queue), kMidiOk);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->port, "Drum machine:clock 28:1");
    EXPECT_EQ(opened->ownName, "Input");

    const std::int64_t before = MonotonicNs();
    opened->Receive({0xF8});
    opened->Receive({0xF0, 0x7E, 0xF7});  // system exclusive: not for us
    opened->Receive({0xB0, 20, 127});
    const std::int64_t after = MonotonicNs();
    MidiInputMessage message;
    ASSERT_TRUE(queue.Pop(message));
    EXPECT_EQ(message.Status, 0xF8);
    EXPECT_GE(message.Arrival.count(), before);
    EXPECT_LE(message.Arrival.count(), after);
    EXPECT_FALSE(message.HasFrame);
    ASSERT_TRUE(queue.Pop(message));
    EXPECT_EQ(message.Status, 0xB0);
    EXPECT_EQ(message.Data1, 20);
    EXPECT_FALSE(queue.Pop(message));

    EXPECT_EQ(platform.InStatus(handle), kMidiOk);
    sources.erase(sources.begin() + 2);
    EXPECT_EQ(platform.InStatus(handle), kMidiNoDevice);
    EXPECT_EQ(platform.InClose(handle), kMidiOk);
    EXPECT_EQ(opened, nullptr);
    EXPECT_EQ(platform.InClose(handle), kMidiInvalidHandle);
}

// Another copy of the program has clients under our name: they are someone else's, offered as
// devices and sources like any other; only the clients of this process are left out, by their
// numbers, and a name both share opens the other copy's port.
TEST(RtMidiInputSeamTest, AnotherCopyOfTheProgramIsOfferedAndOnlyOurOwnClientsAreLeftOut) {
    std::vector<std::string> ports = {"MidiTronkel:Output 130:0", "MidiTronkel:Output 131:0",
                                      "MidiTronkel:Input 132:0", "MidiTronkel:Input 133:0"};
    FakeInput* opened = nullptr;
    FakeSequencer sequencer;
    sequencer.ports = ports;
    RtMidiPlatform platform(
        [&]() -> std::unique_ptr<RtMidiOutput> { return std::make_unique<FakeOutput>(sequencer); },
        [&]() -> std::unique_ptr<RtMidiInput> {
            return std::make_unique<FakeInput>(ports, &opened);
        },
        [] {
            return std::vector<int>{130, 132, 140};
        });

    std::vector<std::string> names;
    ASSERT_EQ(platform.InGetSources(names), kMidiOk);
    EXPECT_EQ(names, (std::vector<std::string>{"MidiTronkel:Output", "MidiTronkel:Input"}));
    MidiInputQueue queue;
    MidiInHandle handle = 0;
    ASSERT_EQ(platform.InOpen(handle, "MidiTronkel:Output", queue), kMidiOk);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->port, "MidiTronkel:Output 131:0");
    EXPECT_EQ(platform.InClose(handle), kMidiOk);

    ASSERT_EQ(platform.OutGetNumDevs(), 2u);
    std::vector<std::string> devices(2);
    for (std::uint32_t id = 0; id < 2; ++id) {
        ASSERT_EQ(platform.OutGetPortName(id, devices[id]), kMidiOk);
    }
    EXPECT_EQ(devices, (std::vector<std::string>{"MidiTronkel:Output", "MidiTronkel:Input"}));
    MidiOutHandle out = 0;
    ASSERT_EQ(platform.OutOpen(out, 1), kMidiOk);
    ASSERT_EQ(platform.OutShortMsg(out, 0x00643C90, kDueNow), kMidiOk);
    EXPECT_EQ(sequencer.received["MidiTronkel:Input 133:0"].size(), 1u);
    EXPECT_TRUE(sequencer.received["MidiTronkel:Input 132:0"].empty());
}

// Without an ALSA sequencer (these machines) the input simply has no sources.
TEST(RtMidiInputSeamTest, NoSequencerNoSources) {
    RtMidiPlatform platform([]() -> std::unique_ptr<RtMidiOutput> { return nullptr; },
                            []() -> std::unique_ptr<RtMidiInput> { return nullptr; });
    std::vector<std::string> names = {"stale"};
    EXPECT_EQ(platform.InGetSources(names), kMidiOk);
    EXPECT_TRUE(names.empty());
    MidiInputQueue queue;
    MidiInHandle handle = 0;
    EXPECT_EQ(platform.InOpen(handle, "Pads:out", queue), kMidiNoDriver);
}

}  // namespace
}  // namespace mt
