// The placement rule of the JACK output on a clock of the test's own: where in a process cycle
// each message lands, what waits for a later cycle, and a full queue.
#include "midi/platform/jack/MessageQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mt {
namespace {

using ::testing::ElementsAre;

struct Placed {
    std::uint32_t frame;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& placed) {
    out << "frame " << placed.frame << ":";
    for (const auto byte : placed.bytes) {
        out << " " << static_cast<int>(byte);
    }
    return out;
}

// The port's buffer of one cycle; refuses writes beyond `room`, as a full JACK buffer does.
class RecordingWriter : public CycleWriter {
  public:
    explicit RecordingWriter(std::size_t room = 1000) : room_(room) {}
    bool Write(std::uint32_t frame, const std::uint8_t* bytes, std::size_t size) override {
        if (placed.size() == room_) {
            return false;
        }
        placed.push_back({frame, {bytes, bytes + size}});
        return true;
    }
    std::vector<Placed> placed;

  private:
    std::size_t room_;
};

// 256 frames at 48 kHz: 5333 us a cycle.
constexpr std::uint32_t kFrames = 256;
constexpr std::uint64_t kPeriodUsecs = 5333;
constexpr std::uint64_t kLatency = 3 * kPeriodUsecs;

CycleTimes Cycle(std::uint64_t start) {
    return {start, start + kPeriodUsecs, kFrames};
}

const std::uint8_t kNoteOn[3] = {0x90, 60, 100};
const std::uint8_t kNoteOff[3] = {0x80, 60, 127};

struct PlacementCase {
    const char* what;
    std::uint64_t sentAt;  // on the server's clock, in us
    std::uint64_t cycleStart;
    std::vector<std::uint32_t> frames;  // where it lands in that cycle; empty: not yet
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, AMessageSentAtTLandsAtTheFrameOfTPlusTheLatency) {
    const PlacementCase& c = GetParam();
    TimedQueue queue(16, kLatency);
    ASSERT_TRUE(queue.Send(kNoteOn, 3, c.sentAt));
    RecordingWriter writer;
    queue.Place(Cycle(c.cycleStart), writer);
    std::vector<std::uint32_t> frames;
    for (const Placed& placed : writer.placed) {
        frames.push_back(placed.frame);
    }
    EXPECT_EQ(frames, c.frames) << c.what;
    EXPECT_EQ(queue.Empty(), !c.frames.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    OnAFakeClock, Placement,
    ::testing::Values(
        // Due at 1000 + 15999 = 16999 us; the cycle from 16000 us puts that 999 us in: frame
        // 999 x 256 / 5333 = 47.
        PlacementCase{"due inside the cycle", 1000, 16000, {47}},
        PlacementCase{"due on the cycle's first frame", 1000, 1000 + kLatency, {0}},
        PlacementCase{
            "due on its last microsecond", 1000, 1000 + kLatency - kPeriodUsecs + 1, {255}},
        PlacementCase{
            "due when the cycle ends: the next one's", 1000, 1000 + kLatency - kPeriodUsecs, {}},
        PlacementCase{"due cycles later", 1000, 1000, {}},
        // A cycle that starts late (the server fell behind) still gets it, at once.
        PlacementCase{"already past", 1000, 1000 + kLatency + 20 * kPeriodUsecs, {0}}));

TEST(TimedQueue, AMessageDueInALaterCycleWaitsAndKeepsTheOnesBehindItWaiting) {
    TimedQueue queue(16, kLatency);
    ASSERT_TRUE(queue.Send(kNoteOn, 3, 0));                        // due as the cycle begins
    ASSERT_TRUE(queue.Send(kNoteOff, 3, 2 * kPeriodUsecs - 100));  // late in the next cycle
    RecordingWriter first;
    queue.Place(Cycle(kLatency), first);
    EXPECT_THAT(first.placed, ElementsAre(Placed{0, {0x90, 60, 100}}));
    RecordingWriter second;
    queue.Place(Cycle(kLatency + kPeriodUsecs), second);
    EXPECT_THAT(second.placed, ElementsAre(Placed{251, {0x80, 60, 127}}));
    EXPECT_TRUE(queue.Empty());
}

// jack_midi_event_write refuses a frame before the one written last; a message stamped earlier
// than its predecessor (a clock step) must still go out, in order.
TEST(TimedQueue, FramesNeverGoBackwardsAndTheOrderIsKept) {
    TimedQueue queue(16, 0);
    const std::uint8_t a[1] = {0xF8};
    const std::uint8_t b[2] = {0xC0, 5};
    const std::uint8_t c[3] = {0xE0, 0, 0x40};
    ASSERT_TRUE(queue.Send(a, 1, 3000));  // frame 144
    ASSERT_TRUE(queue.Send(b, 2, 1000));  // would be frame 48: goes at 144
    ASSERT_TRUE(queue.Send(c, 3, 4000));  // frame 192
    RecordingWriter writer;
    EXPECT_EQ(queue.Place(Cycle(0), writer), 3u);
    EXPECT_THAT(writer.placed, ElementsAre(Placed{144, {0xF8}}, Placed{144, {0xC0, 5}},
                                           Placed{192, {0xE0, 0, 0x40}}));
}

TEST(TimedQueue, LateMessagesAllGoAtTheFirstFrameInTheOrderSent) {
    TimedQueue queue(16, kLatency);
    for (std::uint8_t note = 60; note < 64; ++note) {
        const std::uint8_t on[3] = {0x90, note, 100};
        ASSERT_TRUE(queue.Send(on, 3, note * 10));
    }
    RecordingWriter writer;
    queue.Place(Cycle(1000000), writer);
    ASSERT_EQ(writer.placed.size(), 4u);
    for (std::uint8_t i = 0; i < 4; ++i) {
        EXPECT_EQ(writer.placed[i], (Placed{0, {0x90, static_cast<std::uint8_t>(60 + i), 100}}));
    }
}

TEST(TimedQueue, AFullPortBufferKeepsTheRestForTheNextCycle) {
    TimedQueue queue(16, 0);
    ASSERT_TRUE(queue.Send(kNoteOn, 3, 100));
    ASSERT_TRUE(queue.Send(kNoteOff, 3, 200));
    RecordingWriter full(1);
    EXPECT_EQ(queue.Place(Cycle(0), full), 1u);
    RecordingWriter next;
    queue.Place(Cycle(kPeriodUsecs), next);
    EXPECT_THAT(next.placed, ElementsAre(Placed{0, {0x80, 60, 127}}));
}

TEST(TimedQueue, AFullQueueRefusesAtOnceAndTakesMessagesAgainOnceSomeLeft) {
    TimedQueue queue(4, kLatency);
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(queue.Send(kNoteOn, 3, 0)) << i;
    }
    EXPECT_FALSE(queue.Send(kNoteOff, 3, 0)) << "a full queue must refuse, not wait";
    EXPECT_EQ(queue.LastDueUsecs(), kLatency) << "the refused message counts for nothing";
    RecordingWriter writer;
    queue.Place(Cycle(kLatency), writer);
    EXPECT_EQ(writer.placed.size(), 4u);
    EXPECT_TRUE(queue.Send(kNoteOff, 3, 0));
}

// The messages of a played sequence go at their frame of the server's count: in the cycle that
// holds it, at that frame's place; a frame already past at the cycle's first frame; one of a later
// cycle waits, and so does what was sent after it. Frames are counted modulo 2^32.
TEST(TimedQueue, AMessageByFrameLandsOnItsFrameOfTheCycleThatHoldsIt) {
    struct Case {
        const char* what;
        std::uint32_t cycleFrame;
        std::uint32_t frame;
        std::vector<std::uint32_t> placed;  // empty: not yet
    };
    const Case cases[] = {
        {"inside the cycle", 48000, 48100, {100}},
        {"its first frame", 48000, 48000, {0}},
        {"its last frame", 48000, 48255, {255}},
        {"the next cycle's first", 48000, 48256, {}},
        {"already past: at once", 48000, 47000, {0}},
        {"across the count's wrap", 0xFFFFFF80u, 0x10u, {0x90}},
        {"before the wrap, seen after it: past", 0x10u, 0xFFFFFF80u, {0}},
    };
    for (const Case& c : cases) {
        TimedQueue queue(16, kLatency);
        ASSERT_TRUE(queue.SendAtFrame(kNoteOn, 3, c.frame, 1000));
        RecordingWriter writer;
        queue.Place(CycleTimes{1000, 1000 + kPeriodUsecs, kFrames, c.cycleFrame}, writer);
        std::vector<std::uint32_t> frames;
        for (const Placed& placed : writer.placed) {
            frames.push_back(placed.frame);
        }
        EXPECT_EQ(frames, c.placed) << c.what;
    }
}

// A message on a clock other programs share goes at the frame its host time falls on, by the
// cycle's own line of frames against that clock: 20833.3 ns a frame at 48 kHz from the cycle's
// first frame at 1 s; past: at once; in a later cycle: waits. While the line is not known yet,
// its time on the server's clock places it.
TEST(TimedQueue, AMessageByHostTimeLandsOnTheFrameTheCyclesLineGivesIt) {
    constexpr double kNsPerFrame = 1e9 / 48000;
    constexpr std::int64_t kCycleNs = 1'000'000'000;
    struct Case {
        const char* what;
        std::int64_t hostDueNs;
        std::int64_t cycleHostNs;  // 0: no line yet
        std::vector<std::uint32_t> placed;
    };
    const Case cases[] = {
        {"inside the cycle", kCycleNs + 100 * 20833 + 10000, kCycleNs, {100}},
        {"its first frame", kCycleNs, kCycleNs, {0}},
        {"its last frame", kCycleNs + 255 * 20833 + 10000, kCycleNs, {255}},
        {"the next cycle's first", kCycleNs + 256 * 20834, kCycleNs, {}},
        {"already past: at once", kCycleNs - 5'000'000, kCycleNs, {0}},
        {"no line yet: by its time on the server's clock", kCycleNs, 0, {48}},
    };
    for (const Case& c : cases) {
        TimedQueue queue(16, 0);
        // On the server's clock: 1000 us after the cycle's start, frame 48.
        ASSERT_TRUE(queue.SendAtHostTime(kNoteOn, 3, c.hostDueNs, 2000));
        RecordingWriter writer;
        CycleTimes cycle{1000, 1000 + kPeriodUsecs, kFrames, 48000};
        cycle.hostStartNs = c.cycleHostNs;
        cycle.hostNsPerFrame = c.cycleHostNs != 0 ? kNsPerFrame : 0;
        queue.Place(cycle, writer);
        std::vector<std::uint32_t> frames;
        for (const Placed& placed : writer.placed) {
            frames.push_back(placed.frame);
        }
        EXPECT_EQ(frames, c.placed) << c.what;
        EXPECT_EQ(queue.LastDueUsecs(), 2000u) << "closing waits for its time";
    }
}

TEST(TimedQueue, MessagesByFrameAndByTimeKeepTheOrderTheyWereSentIn) {
    TimedQueue queue(16, 0);
    ASSERT_TRUE(queue.SendAtFrame(kNoteOn, 3, 1200, 7000));  // frame 200 of the cycle from 1000
    ASSERT_TRUE(queue.Send(kNoteOff, 3, 1000));              // by time frame 48: goes at 200
    const std::uint8_t pulse[1] = {0xF8};
    ASSERT_TRUE(queue.SendAtFrame(pulse, 1, 1300, 9000));  // the next cycle's frame 44
    RecordingWriter first;
    queue.Place(CycleTimes{0, kPeriodUsecs, kFrames, 1000}, first);
    EXPECT_THAT(first.placed,
                ElementsAre(Placed{200, {0x90, 60, 100}}, Placed{200, {0x80, 60, 127}}));
    RecordingWriter second;
    queue.Place(CycleTimes{kPeriodUsecs, 2 * kPeriodUsecs, kFrames, 1256}, second);
    EXPECT_THAT(second.placed, ElementsAre(Placed{44, {0xF8}}));
    EXPECT_EQ(queue.LastDueUsecs(), 9000u) << "closing waits for the frame's time";
}

// A message a tick sends is stamped with the time it was due, unless that is unknown, lies
// beyond the latency back, or is still ahead; never before the message sent before it.
TEST(StampTime, TheDueTimeWithinTheLatencyElseTheSendNeverBeforeThePreviousStamp) {
    constexpr std::uint64_t kLatency = 30000;
    constexpr std::uint64_t kServerNow = 5000000;
    constexpr std::int64_t kMonotonicNow = 9000000;
    struct Case {
        std::int64_t due;
        std::uint64_t previous;
        std::uint64_t stamp;
    };
    const Case cases[] = {
        {0, 0, kServerNow},                                         // not known: now
        {kMonotonicNow, 0, kServerNow},                             // due now
        {kMonotonicNow - 700, 0, kServerNow - 700},                 // woke 0.7 ms late
        {kMonotonicNow - 30000, 0, kServerNow - 30000},             // the latency back
        {kMonotonicNow - 30001, 0, kServerNow},                     // further back: now
        {kMonotonicNow + 500, 0, kServerNow},                       // still ahead: now
        {kMonotonicNow - 700, kServerNow - 200, kServerNow - 200},  // a click came between
        {0, kServerNow + 10, kServerNow + 10},                      // never back in time
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StampTime(kServerNow, kMonotonicNow, c.due, kLatency, c.previous), c.stamp)
            << "due " << c.due << ", previous " << c.previous;
    }
}

// Messages to one port keep their order on their own; to another port the next one lies two
// frames on, so that no merge of the two ports can put it first.
TEST(NextStampFloor, TheSamePortMayShareAFrameAnotherPortComesTwoFramesLater) {
    constexpr std::uint64_t kFrame = 21;  // 48 kHz, rounded up
    EXPECT_EQ(NextStampFloor(0, false, kFrame), 0u) << "nothing sent yet";
    EXPECT_EQ(NextStampFloor(0, true, kFrame), 0u);
    EXPECT_EQ(NextStampFloor(5000000, true, kFrame), 5000000u);
    EXPECT_EQ(NextStampFloor(5000000, false, kFrame), 5000042u);
    // A late tick's stamp on the other port then lands after the click's Note Off.
    const std::uint64_t noteOff = 5000000;
    const std::uint64_t noteOn =
        StampTime(4999900, 9000000, 9000000 - 100, 30000, NextStampFloor(noteOff, false, kFrame));
    EXPECT_GE(noteOn, noteOff + 2 * kFrame);
}

TEST(MessageRing, KeepsItsOrderAcrossManyRoundsOfItsCapacity) {
    MessageRing ring(8);
    EXPECT_EQ(ring.Capacity(), 8u);
    std::uint64_t next = 0;
    for (std::uint64_t sent = 0; sent < 1000; ++sent) {
        StampedMessage message;
        message.dueUsecs = sent;
        ASSERT_TRUE(ring.Push(message));
        if (sent % 3 == 2) {
            while (const StampedMessage* oldest = ring.Peek()) {
                ASSERT_EQ(oldest->dueUsecs, next++);
                ring.Pop();
            }
        }
    }
}

}  // namespace
}  // namespace mt
