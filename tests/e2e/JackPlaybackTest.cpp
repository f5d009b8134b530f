// The whole way out on a real MIDI server: the playback engine sends through the device set and
// the JACK back end to a JACK server of the test's own, and a JACK client of the test's own
// checks the bytes that arrive.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/Midi.h"
#include "midi/MidiRouter.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "sequencer/PlaybackEngine.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/NoteLedger.h"
#include "tests/support/FakeTime.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RecordingDeviceBox.h"
#include "tests/support/RequireAll.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Only bounds how long a failing test waits; messages arrive within a period.
constexpr auto kArrival = 3000ms;
// 21 ms at 48 kHz. Shorter periods lose messages to overruns when the machine is busy (a
// client not finished in time drops its cycle), which is no fault of ours.
constexpr int kPeriodFrames = 1024;

// Where each step's items sit in the choice lists of the pattern.
constexpr int kLetterC = 0, kLetterE = 2, kLetterG = 4;
constexpr int kSharp = 1;
constexpr int kVelocity80 = 7, kVelocity112 = 9, kVelocity128 = 10;
constexpr int kDuration50 = 1, kDuration100 = 2, kDuration5000 = 22;

class JackPlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = std::make_unique<test::JackTestServer>(kPeriodFrames);
        if (!server->Running()) {
            CANNOT_RUN() << "no JACK server for this test: " << server->Reason();
        }
        receiver = std::make_unique<test::JackMidiReceiver>("miditronkel-receiver");
    }

    // The index of the receiver's port in the set; fails the test when it is not listed.
    std::int32_t ReceiverIndex(const TMidiOutput& set) {
        for (std::int32_t i = 0; i < set.Devices().Count(); ++i) {
            if (set.Devices()[i].Name == receiver->PortName()) {
                return i;
            }
        }
        ADD_FAILURE() << receiver->PortName() << " is not among the devices";
        return -1;
    }

    std::unique_ptr<test::JackTestServer> server;
    std::unique_ptr<test::JackMidiReceiver> receiver;
};

TEST_F(JackPlaybackTest, TheEnginePlaysAPatternAndStopEndsEverySoundingNote) {
    JackMidiPlatform platform;
    MidiRouter router(platform);
    router.CreateMidiOut();
    TMidiOutput& set = *router.MidiOut();
    const std::int32_t deviceIndex = ReceiverIndex(set);
    ASSERT_GE(deviceIndex, 0);
    EXPECT_EQ(set.Devices().Count(), 1) << "only the receiver's input is a device here";

    StepPattern pattern;
    pattern.Steps[0] = {true, kLetterC, 4, 0, kVelocity80, kDuration50};         // 60
    pattern.Steps[1] = {true, kLetterE, 4, 0, kVelocity112, kDuration5000};      // 64
    pattern.Steps[2] = {true, kLetterG, 4, kSharp, kVelocity128, kDuration100};  // 68
    test::RecordingDeviceBox box;
    ASSERT_TRUE(router.ChooseDevice(set.Devices()[deviceIndex].PortName, box));
    test::FakeTimer timer;
    test::FakeClock clock;
    PlaybackEngine engine(pattern, router, timer, clock);

    engine.ButtonPlayClick();
    for (const std::int64_t now : {0, 100, 200, 301}) {
        clock.now = now;
        engine.Timer1Timer();
    }
    engine.ButtonStopClick();

    EXPECT_THAT(receiver->WaitFor(6, kArrival),
                ElementsAre(Bytes{0x90, 60, 80}, Bytes{0x80, 60, 127},   // step 0, ended by step 1
                            Bytes{0x90, 64, 112}, Bytes{0x90, 68, 127},  // velocity 128 sends 127
                            Bytes{0x80, 68, 127},                        // ended at 301 ms
                            Bytes{0x80, 64, 127}))                       // still sounding: Stop
        << "jackd said:\n"
        << server->Log();
    EXPECT_NE(set.DeviceHandle(deviceIndex), 0u) << "playing opened the device, and it stays open";
    set.CloseDevice(deviceIndex);
    EXPECT_EQ(set.DeviceHandle(deviceIndex), 0u);
    // The port goes once its queue is out, at a later call of the platform, as the program
    // makes them.
    const auto [portClosed, all] =
        receiver->WaitUntilUnconnected(kArrival, [&platform] { platform.OutGetNumDevs(); });
    EXPECT_TRUE(portClosed) << "the closed device's port stayed connected";
    EXPECT_EQ(all.size(), 6u) << "Stop sent more than the one Note Off";
}

TEST_F(JackPlaybackTest, OnlyCompleteShortMessagesReachTheWireAndEachWithItsOwnLength) {
    JackMidiPlatform platform;
    TMidiOutput set(platform);
    const std::int32_t index = ReceiverIndex(set);
    ASSERT_GE(index, 0);
    set.OpenDevice(index);
    const MidiOutHandle handle = set.DeviceHandle(index);

    for (const std::uint32_t malformed : {0x0000643Cu,     // running status: no status byte
                                          0x000000F0u,     // system exclusive needs a long message
                                          0x00803C90u}) {  // data byte with its top bit set
        EXPECT_EQ(platform.OutShortMsg(handle, malformed, kDueNow), kMidiInvalidParam) << malformed;
    }
    set.SendShort(index, 0xC0, 5, 99);  // program change: two bytes, the third is not sent
    set.SendShort(index, 0xF8, 1, 2);   // clock: one byte
    set.SendShort(index, 0xE0, 0x00, 0x40);

    EXPECT_THAT(receiver->WaitFor(3, kArrival),
                ElementsAre(Bytes{0xC0, 5}, Bytes{0xF8}, Bytes{0xE0, 0x00, 0x40}));
    set.CloseDevice(index);
}

// A user flicking between two devices faster than a port opens: each open starts a port on a
// thread of its own while the program's thread closes the ports left before, all on one JACK
// client. Every open and send succeeds, and nothing sent to one device reaches the other.
// (libjack does not keep two requests of one client apart: asked from two threads at once they
// read each other's answers, and ports were registered under garbage numbers, taken for gone,
// or written into a port of the other device.) Ports closed before they went live may lose
// their notes, by design (see JackMidiPlatform), so arrival is not counted here.
TEST_F(JackPlaybackTest, QuickSwitchesBetweenTwoPortsSendNothingAstray) {
    test::JackMidiReceiver other("miditronkel-other");
    JackMidiPlatform platform;
    TMidiOutput set(platform);
    const std::int32_t first = ReceiverIndex(set);
    std::int32_t second = -1;
    for (std::int32_t i = 0; i < set.Devices().Count(); ++i) {
        second = set.Devices()[i].Name == other.PortName() ? i : second;
    }
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);

    std::vector<Bytes> expected[2];
    for (int pick = 0; pick < 60; ++pick) {
        const std::int32_t index = pick % 2 == 0 ? first : second;
        const auto note = static_cast<std::uint8_t>(40 + pick);
        ASSERT_NO_THROW(set.SendShort(index, 0x90, note, 100)) << "pick " << pick;  // opens
        ASSERT_NO_THROW(set.SendShort(index, 0x80, note, 127)) << "pick " << pick;
        ASSERT_NO_THROW(set.CloseDevice(index)) << "pick " << pick;
        expected[pick % 2].push_back({0x90, note, 100});
        expected[pick % 2].push_back({0x80, note, 127});
    }
    // The ports go at later calls of the platform, once their queues are out.
    const auto finish = [&platform] { platform.OutGetNumDevs(); };
    const auto [firstDone, firstGot] = receiver->WaitUntilUnconnected(kArrival * 5, finish);
    const auto [secondDone, secondGot] = other.WaitUntilUnconnected(kArrival * 5, finish);
    EXPECT_TRUE(firstDone && secondDone) << "ports stayed connected";
    EXPECT_TRUE(test::OnlyFrom(firstGot, expected[0])) << "jackd said:\n" << server->Log();
    EXPECT_TRUE(test::OnlyFrom(secondGot, expected[1]));
    EXPECT_FALSE(firstGot.empty() || secondGot.empty()) << "no port ever carried a note";
}

TEST_F(JackPlaybackTest, ADeviceThatHasGoneAndAStoppedServerGiveClearErrors) {
    JackMidiPlatform platform;
    TMidiOutput set(platform);
    const std::int32_t index = ReceiverIndex(set);
    ASSERT_GE(index, 0);
    set.SendShort(index, 0x90, 60, 100);
    set.CloseDevice(index);

    receiver.reset();  // the port goes away
    try {
        set.SendShort(index, 0x90, 60, 100);
        ADD_FAILURE() << "sending to a port that has gone raised nothing";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "The MIDI output device is no longer there.");
    }
    EXPECT_EQ(set.LastResult(), kMidiNoDevice);
    EXPECT_EQ(set.DeviceHandle(index), 0u);

    server->Stop();
    // The server's stop reaches our watching client a moment late; until it does, the port is
    // simply not there. Either way the open fails with a text that says why.
    try {
        set.OpenDevice(index);
        ADD_FAILURE() << "opening without a server raised nothing";
    } catch (const Exception& error) {
        EXPECT_THAT(error.what(), AnyOf(HasSubstr("is not running"), HasSubstr("no longer there")));
    }
    EXPECT_THAT(set.LastResult(), AnyOf(kMidiNoDriver, kMidiNoDevice));
    EXPECT_EQ(set.DeviceHandle(index), 0u);
}

// Until a device is closed the set keeps its handle, so a port that goes away in between is
// noticed only at the next send, which must not be reported as done and lost.
TEST_F(JackPlaybackTest, APortThatGoesAwayWhileOpenRefusesTheNextSend) {
    JackMidiPlatform platform;
    TMidiOutput set(platform);
    const std::int32_t index = ReceiverIndex(set);
    ASSERT_GE(index, 0);
    set.SendShort(index, 0x90, 60, 100);
    ASSERT_THAT(receiver->WaitFor(1, kArrival), ElementsAre(Bytes{0x90, 60, 100}));

    receiver.reset();
    try {
        set.SendShort(index, 0x80, 60, 127);
        ADD_FAILURE() << "sending to a port that has gone raised nothing";
    } catch (const Exception& error) {
        EXPECT_STREQ(error.what(), "The MIDI output device is no longer there.");
    }
    EXPECT_EQ(set.LastResult(), kMidiNoDevice);
    EXPECT_NE(set.DeviceHandle(index), 0u) << "a refused send leaves the device open";
    set.CloseDevice(index);
    EXPECT_EQ(set.DeviceHandle(index), 0u);
}

// After the server has stopped nothing empties the device's queue any more: sends that went on
// filling it would end in a full queue (RtMidi's JACK output then waited for ever, freezing the
// window). Every send must be refused instead, at once, with the reason.
TEST_F(JackPlaybackTest, AServerThatStopsWhileADeviceIsOpenRefusesSendsInsteadOfHanging) {
    JackMidiPlatform platform;
    TMidiOutput set(platform);
    const std::int32_t index = ReceiverIndex(set);
    ASSERT_GE(index, 0);
    set.SendShort(index, 0x90, 60, 100);
    receiver.reset();  // its client goes before the server, quietly
    server->Stop();

    // The server's end reaches the back end on a JACK thread, a moment after jackd has exited.
    std::string refusal;
    const auto deadline = std::chrono::steady_clock::now() + kArrival;
    while (refusal.empty() && std::chrono::steady_clock::now() < deadline) {
        try {
            set.SendShort(index, 0x80, 60, 127);
            std::this_thread::sleep_for(1ms);
        } catch (const Exception& error) {
            refusal = error.what();
        }
    }
    EXPECT_THAT(refusal, HasSubstr("is not running"));
    EXPECT_EQ(set.LastResult(), kMidiNoDriver);
    int refused = 0;
    for (int i = 0; i < 5000; ++i) {
        try {
            set.SendShort(index, 0x90, 60, 100);
        } catch (const Exception&) {
            ++refused;
        }
    }
    EXPECT_EQ(refused, 5000);
    set.CloseDevice(index);
    EXPECT_EQ(set.DeviceHandle(index), 0u);
}

}  // namespace
}  // namespace mt
