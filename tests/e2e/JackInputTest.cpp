// The JACK input on a server of the test's own, fed by a client that writes its messages on
// frames it chose: each message must arrive stamped with exactly the frame it was written on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiInputQueue.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "sequencer/Tempo.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/e2e/JackMidiSender.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"

namespace mt {
namespace {

using namespace std::chrono_literals;
using test::JackMidiSender;
using ::testing::Contains;
using ::testing::Not;

// Only bounds how long a failing test waits.
constexpr auto kLimit = 5000ms;
constexpr std::uint32_t kRate = 48000;

// Everything queued, waiting until count messages have come (or the limit).
std::vector<MidiInputMessage> Collect(MidiInputQueue& queue, std::size_t count) {
    std::vector<MidiInputMessage> messages;
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (messages.size() < count && std::chrono::steady_clock::now() < deadline) {
        MidiInputMessage message;
        if (queue.Pop(message)) {
            messages.push_back(message);
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return messages;
}

class JackInput : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_.Running()) {
            CANNOT_RUN() << "no JACK server for this test: " << server_.Reason();
        }
    }
    test::JackTestServer server_{256};
};

// Another copy of the program on the same server has clients under our name: its ports are
// someone else's, offered as devices and sources (so two copies can be chained), while this
// program's own ports are left out, whatever number the server gave our client.
TEST_F(JackInput, AnotherCopyOfTheProgramIsOfferedAndOnlyOurOwnPortsAreLeftOut) {
    JackMidiSender otherOutput("MidiTronkel");
    test::JackMidiReceiver otherInput("MidiTronkel");  // the server numbers it
    JackMidiPlatform platform;
    MidiOutHandle out = 0;
    std::vector<std::string> devices;
    for (std::uint32_t id = 0; id < platform.OutGetNumDevs(); ++id) {
        std::string name;
        ASSERT_EQ(platform.OutGetPortName(id, name), kMidiOk);
        devices.push_back(name);
        if (name == otherInput.PortName()) {
            ASSERT_EQ(platform.OutOpen(out, id), kMidiOk);
        }
    }
    EXPECT_EQ(devices, std::vector<std::string>{otherInput.PortName()});
    ASSERT_NE(out, 0u);
    ASSERT_EQ(platform.OutShortMsg(out, 0x00643C90, kDueNow), kMidiOk);
    otherInput.WaitFor(1, kLimit);  // our output port is registered and connected
    MidiInputQueue queue;
    MidiInHandle in = 0;
    ASSERT_EQ(platform.InOpen(in, otherOutput.PortName(), queue), kMidiOk);

    // Now our client has an output and an input port of its own; neither is offered.
    std::vector<std::string> sources;
    ASSERT_EQ(platform.InGetSources(sources), kMidiOk);
    EXPECT_EQ(sources, std::vector<std::string>{otherOutput.PortName()});
    ASSERT_EQ(platform.OutGetNumDevs(), 1u);
    std::string device;
    ASSERT_EQ(platform.OutGetPortName(0, device), kMidiOk);
    EXPECT_EQ(device, otherInput.PortName());
    EXPECT_EQ(platform.InClose(in), kMidiOk);
}

TEST_F(JackInput, StampsEachMessageWithTheFrameItWasWrittenOn) {
    JackMidiSender drums("drum-machine");
    JackMidiPlatform platform;
    // Our own output port is no source.
    test::JackMidiReceiver receiver("synth");
    MidiOutHandle out = 0;
    for (std::uint32_t id = 0; id < platform.OutGetNumDevs(); ++id) {
        std::string name;
        if (platform.OutGetPortName(id, name) == kMidiOk && name == receiver.PortName()) {
            ASSERT_EQ(platform.OutOpen(out, id), kMidiOk);
        }
    }
    ASSERT_NE(out, 0u);
    ASSERT_EQ(platform.OutShortMsg(out, 0x00643C90, kDueNow), kMidiOk);
    receiver.WaitFor(1, kLimit);

    std::vector<std::string> sources;
    ASSERT_EQ(platform.InGetSources(sources), kMidiOk);
    EXPECT_THAT(sources, Contains(drums.PortName()));
    for (const std::string& source : sources) {
        EXPECT_THAT(source, Not(::testing::StartsWith("MidiTronkel"))) << source;
    }

    MidiInputQueue queue;
    MidiInHandle handle = 0;
    ASSERT_EQ(platform.InOpen(handle, drums.PortName(), queue), kMidiOk);
    EXPECT_EQ(platform.InStatus(handle), kMidiOk);

    // A clock with a Start and a Song Position Pointer, at frames within and across periods,
    // two on one frame.
    std::vector<JackMidiSender::Timed> plan = {{0, {0xF2, 0x10, 0x02}}, {0, {0xFA}}};
    for (std::uint32_t pulse = 0; pulse < 48; ++pulse) {
        plan.push_back({1 + pulse * 1000 + pulse % 7, {0xF8}});
    }
    plan.push_back({48001, {0x99, 36, 100}});
    plan.push_back({48255, {0xB0, 20, 127}});
    plan.push_back({48256, {0xFC}});
    drums.Send(plan);
    ASSERT_TRUE(drums.WaitSent(kLimit));
    const std::vector<std::uint32_t> sent = drums.SentFrames();
    const std::vector<MidiInputMessage> got = Collect(queue, plan.size());
    // A cycle the dummy server overran may not reach our client: its messages are lost, as
    // for any client. Every message that arrives must still carry its own frame, in order.
    const bool overran = server_.Overran() || drums.Overran();
    if (!overran) {
        ASSERT_EQ(got.size(), plan.size());
    }
    std::size_t next = 0;
    for (const MidiInputMessage& message : got) {
        while (next < plan.size() && overran &&
               (plan[next].bytes[0] != message.Status || sent[next] != message.Frame)) {
            ++next;  // lost in an overrun
        }
        ASSERT_LT(next, plan.size()) << "a message that was not sent, or out of order";
        EXPECT_EQ(message.Status, plan[next].bytes[0]) << next;
        EXPECT_EQ(message.Data1, plan[next].bytes.size() > 1 ? plan[next].bytes[1] : 0) << next;
        EXPECT_EQ(message.Data2, plan[next].bytes.size() > 2 ? plan[next].bytes[2] : 0) << next;
        EXPECT_TRUE(message.HasFrame) << next;
        EXPECT_EQ(message.Frame, sent[next]) << next;
        ++next;
    }
    std::printf("%zu of %zu messages arrived, each on its frame%s\n", got.size(), plan.size(),
                overran ? "; the server overran" : "");
    // The arrival times lie on the frames' line: the run's 48256 frames are about a second
    // (the server's estimate of its cycles wobbles after an overrun).
    if (!overran) {
        const double spanMs =
            std::chrono::duration<double, std::milli>(got.back().Arrival - got.front().Arrival)
                .count();
        EXPECT_NEAR(spanMs, 48256.0 * 1000.0 / kRate, 5.0);
    }
    EXPECT_EQ(queue.Dropped(), 0u);
    EXPECT_EQ(platform.InClose(handle), kMidiOk);
    EXPECT_EQ(platform.OutClose(out), kMidiOk);
}

// A pad that goes away is seen as gone; once its program is back, a new input on the same name
// hears it again.
TEST_F(JackInput, ASourceThatGoesIsSeenGoneAndCanBeOpenedAgain) {
    JackMidiPlatform platform;
    MidiInputQueue queue;
    MidiInHandle handle = 0;
    std::string name;
    {
        JackMidiSender pads("pads");
        name = pads.PortName();
        ASSERT_EQ(platform.InOpen(handle, name, queue), kMidiOk);
        pads.Send({{0, {0x99, 36, 100}}});
        ASSERT_TRUE(pads.WaitSent(kLimit));
        ASSERT_EQ(Collect(queue, 1).size(), 1u);
    }
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (platform.InStatus(handle) == kMidiOk && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(platform.InStatus(handle), kMidiNoDevice);
    EXPECT_EQ(platform.InClose(handle), kMidiOk);

    JackMidiSender pads("pads");
    ASSERT_EQ(pads.PortName(), name);
    MidiInHandle again = 0;
    ASSERT_EQ(platform.InOpen(again, name, queue), kMidiOk);
    pads.Send({{10, {0x99, 38, 90}}});
    ASSERT_TRUE(pads.WaitSent(kLimit));
    const auto got = Collect(queue, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Data1, 38);
    EXPECT_EQ(got[0].Frame, pads.SentFrames().at(0));
    MidiInHandle unknown = 0;
    EXPECT_EQ(platform.InOpen(unknown, "nobody:out", queue), kMidiBadDeviceId);
    EXPECT_EQ(platform.InClose(again), kMidiOk);
}

// A pad's hits, 300 ms apart to the frame, tap the tempo by their arrival times as exactly as
// the mouse would: 8 hits, 7 intervals of 300 ms, 200 BPM.
TEST_F(JackInput, PadHitsThreeHundredMillisecondsApartTapTwoHundredBpm) {
    JackMidiSender pad("pad");
    JackMidiPlatform platform;
    MidiInputQueue queue;
    MidiInHandle handle = 0;
    ASSERT_EQ(platform.InOpen(handle, pad.PortName(), queue), kMidiOk);
    std::vector<JackMidiSender::Timed> hits;
    for (std::uint32_t hit = 0; hit < 8; ++hit) {
        hits.push_back({100 + hit * (kRate * 3 / 10), {0x99, 36, 110}});
    }
    pad.Send(hits);
    ASSERT_TRUE(pad.WaitSent(kLimit));
    const auto got = Collect(queue, hits.size());
    const std::vector<std::uint32_t> sent = pad.SentFrames();
    // An overrun of the dummy server moves the hits after it off their 300 ms (the sender
    // writes them where the skipped cycles end) or loses them: then only the frames are
    // checked.
    const bool overran = server_.Overran() || pad.Overran();
    if (!overran) {
        ASSERT_EQ(got.size(), hits.size());
    }
    TapState taps;
    std::int32_t bpm = 0;
    std::size_t next = 0;
    for (const MidiInputMessage& hit : got) {
        while (overran && next < sent.size() && sent[next] != hit.Frame) {
            ++next;
        }
        ASSERT_LT(next, sent.size());
        EXPECT_EQ(hit.Frame, sent[next]);
        ++next;
        bpm = TapTempoAt(taps, hit.Arrival.count() / 1'000'000);
    }
    if (overran) {
        std::printf("the server overran: %zu hits arrived, tapping %d BPM\n", got.size(), bpm);
    } else {
        EXPECT_EQ(sent.back() - sent.front(), 7 * (kRate * 3 / 10));
        EXPECT_EQ(bpm, 200);
    }
    EXPECT_EQ(platform.InClose(handle), kMidiOk);
}

}  // namespace
}  // namespace mt
