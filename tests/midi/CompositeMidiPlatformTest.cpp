#include "midi/CompositeMidiPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "midi/Midi.h"
#include "tests/support/FakeMidiPlatform.h"

namespace mt {
namespace {

using test::FakeMidiPlatform;
using ::testing::ElementsAre;
using Op = FakeMidiPlatform::Op;

// Two parts as the program has them: the synthesizer's one device first, then the system's ports.
// Both fakes hand out the same handle numbers (0x101, 0x102, ...), as two unrelated back ends may.
class Composite : public ::testing::Test {
  protected:
    Composite() {
        auto synth = std::make_unique<FakeMidiPlatform>();
        synth->AddDevice("Built-in GM synth");
        // Both parts word the same code differently, so a test can tell from the text which part
        // was asked.
        synth->errorTexts[kMidiAllocated] = u"The synthesizer is busy";
        auto ports = std::make_unique<FakeMidiPlatform>();
        ports->AddDevice("Midi Through Port-0");
        ports->AddDevice("USB Keys");
        ports->errorTexts[kMidiAllocated] = u"The port is busy";
        // Taken before the moves below, which leave the local pointers null.
        synth_ = synth.get();
        ports_ = ports.get();
        // Filled with push_back because an initializer list copies its elements and a unique_ptr
        // cannot be copied.
        std::vector<std::unique_ptr<MidiPlatform>> parts;
        parts.push_back(std::move(synth));
        parts.push_back(std::move(ports));
        composite_ = std::make_unique<CompositeMidiPlatform>(std::move(parts));
    }

    // Uses EXPECT since ASSERT cannot leave a function that returns a value; a failing lookup
    // prints its code.
    std::u16string Text(std::uint32_t code) {
        std::u16string text;
        EXPECT_EQ(composite_->GetErrorText(code, text), kMidiOk) << code;
        return text;
    }

    // Both fakes belong to composite_, so these pointers are good only while it lives.
    FakeMidiPlatform* synth_;
    FakeMidiPlatform* ports_;
    std::unique_ptr<CompositeMidiPlatform> composite_;
};

TEST_F(Composite, ListsThePartsDevicesOneAfterAnother) {
    // The set lists in its constructor. It asks for identifiers 0 to 2, and the ports must see 1
    // and 2 as their own 0 and 1.
    const TMidiOutput out(*composite_);
    ASSERT_EQ(out.Devices().Count(), 3);
    EXPECT_EQ(out.Devices()[0].Name, "Built-in GM synth");
    EXPECT_EQ(out.Devices()[1].Name, "Midi Through Port-0");
    EXPECT_EQ(out.Devices()[2].Name, "USB Keys");
    // Each part is asked with its own identifiers, and listed only when the set lists.
    EXPECT_THAT(ports_->Log(), ElementsAre("NumDevs -> 2", "DevCaps 0", "DevCaps 1"));
}

TEST_F(Composite, ListsNothingBeforeItIsAsked) {
    // A session manager names the program's JACK client at its open, after the program has made
    // its platform: making the composite must not list (and so open) anything.
    EXPECT_TRUE(synth_->Log().empty());
    EXPECT_TRUE(ports_->Log().empty());
}

// The choice as a hint: the owning part hears of its own device, every other part that none of
// its devices is chosen.
TEST_F(Composite, EachPartHearsWhetherOneOfItsDevicesIsChosen) {
    const TMidiOutput out(*composite_);
    for (const std::uint32_t device : {2u, 0u, 1u, kNoChosenDevice, 3u}) {
        composite_->OutChosen(device);
    }
    EXPECT_THAT(synth_->chosen, ElementsAre(kNoChosenDevice, 0u, kNoChosenDevice, kNoChosenDevice,
                                            kNoChosenDevice));
    EXPECT_THAT(ports_->chosen,
                ElementsAre(1u, kNoChosenDevice, 0u, kNoChosenDevice, kNoChosenDevice))
        << "a device beyond the list is no part's";
    EXPECT_EQ(synth_->CountOf(Op::Open) + ports_->CountOf(Op::Open), 0) << "a hint opens nothing";
}

TEST_F(Composite, RoutesEachCallToTheOwnerWithItsOwnHandle) {
    MidiOutHandle synth = 0;
    MidiOutHandle keys = 0;
    MidiOutHandle through = 0;
    ASSERT_EQ(composite_->OutOpen(synth, 0), kMidiOk);
    // Identifier 2 less the synthesizer's one device is the ports' own 1. As the first open there
    // it gets 0x101, the number the synthesizer has just given out too.
    ASSERT_EQ(composite_->OutOpen(keys, 2), kMidiOk);
    ASSERT_EQ(composite_->OutOpen(through, 1), kMidiOk);
    // The parts handed out 0x101 twice; the composite's handles still tell the outputs apart.
    EXPECT_NE(synth, keys);
    EXPECT_NE(synth, through);
    EXPECT_NE(keys, through);
    // A different note for each output (0x3C, 0x40, 0x43) shows in the logs which message went
    // where.
    EXPECT_EQ(composite_->OutShortMsg(keys, 0x643C90, kDueNow), kMidiOk);
    EXPECT_EQ(composite_->OutShortMsg(synth, 0x644090, kDueNow), kMidiOk);
    EXPECT_EQ(composite_->OutShortMsg(through, 0x644390, kDueNow), kMidiOk);
    EXPECT_EQ(composite_->OutClose(keys), kMidiOk);
    // The leading NumDevs shows that an open without an earlier listing makes the composite count
    // its parts first, and only once for three opens.
    EXPECT_THAT(synth_->Log(),
                ElementsAre("NumDevs -> 1", "Open 0 -> 0x101", "ShortMsg 0x101 0x00644090"));
    EXPECT_THAT(ports_->Log(), ElementsAre("NumDevs -> 2", "Open 1 -> 0x101", "Open 0 -> 0x102",
                                           "ShortMsg 0x101 0x00643C90", "ShortMsg 0x102 0x00644390",
                                           "Close 0x101"));
    // A closed handle is gone; the others stay.
    EXPECT_EQ(composite_->OutShortMsg(keys, 0x643C80, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(composite_->OutClose(keys), kMidiInvalidHandle);
    // The synthesizer's handle has the same number inside its part as the closed one had in the
    // ports, so forgetting by the part's number alone would fail here.
    EXPECT_EQ(composite_->OutShortMsg(synth, 0x644080, kDueNow), kMidiOk);
}

TEST_F(Composite, IdentifiersAndHandlesNoPartKnowsAreRefusedByTheComposite) {
    MidiOutCaps caps;
    // With three devices in all, 3 is the first identifier past the end.
    EXPECT_EQ(composite_->OutGetDevCaps(3, caps), kMidiBadDeviceId);
    MidiOutHandle handle = 0;
    EXPECT_EQ(composite_->OutOpen(handle, 3), kMidiBadDeviceId);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(Text(kMidiBadDeviceId), u"There is no MIDI output device with this number");
    EXPECT_EQ(composite_->OutClose(0), kMidiInvalidHandle);
    // 0x101 is a number the parts hand out, but nothing was opened through the composite, so it
    // must not be passed on.
    EXPECT_EQ(composite_->OutShortMsg(0x101, 0x643C90, kDueNow), kMidiInvalidHandle);
    // The fake's own text for this code is "The handle is not valid.", so this wording can only be
    // the composite's.
    EXPECT_EQ(Text(kMidiInvalidHandle), u"This MIDI output handle is not open");
    // No part was bothered.
    EXPECT_EQ(synth_->CountOf(Op::Open) + ports_->CountOf(Op::Open), 0);
}

TEST_F(Composite, AFailureIsWordedByThePartThatFailed) {
    ports_->Script(Op::Open, {kMidiAllocated});
    synth_->Script(Op::Open, {kMidiAllocated});
    MidiOutHandle handle = 0;
    // The ports fail first although the synthesizer is listed first: taking the first part that
    // has a text would give the wrong message here.
    EXPECT_EQ(composite_->OutOpen(handle, 2), kMidiAllocated);
    EXPECT_EQ(Text(kMidiAllocated), u"The port is busy");
    EXPECT_EQ(composite_->OutOpen(handle, 0), kMidiAllocated);
    EXPECT_EQ(Text(kMidiAllocated), u"The synthesizer is busy");
    EXPECT_EQ(handle, 0u);
}

TEST_F(Composite, ThroughTheDeviceSetTheFailingPartsTextIsTheMessage) {
    TMidiOutput out(*composite_);
    ports_->Script(Op::Open, {kMidiAllocated});
    // EXPECT_THROW checks only the type, so the text is compared in the inner catch and the
    // exception is thrown on.
    EXPECT_THROW(
        {
            try {
                out.SendShort(1, 0x90, 60, 100);
            } catch (const Exception& error) {
                EXPECT_STREQ(error.what(), "The port is busy");
                throw;
            }
        },
        Exception);
    EXPECT_EQ(out.LastResult(), kMidiAllocated);
    // The one scripted refusal is used up, so this send opens the device and goes out.
    out.SendShort(1, 0x90, 60, 100);
    EXPECT_THAT(ports_->SentTo(0), ElementsAre(0x643C90u));
}

TEST_F(Composite, ARefusedCloseLeavesTheOutputOpen) {
    MidiOutHandle handle = 0;
    ASSERT_EQ(composite_->OutOpen(handle, 1), kMidiOk);
    ports_->Script(Op::Close, {kMidiNotReady});
    EXPECT_EQ(composite_->OutClose(handle), kMidiNotReady);
    EXPECT_EQ(Text(kMidiNotReady), u"The device is not ready.");
    // The composite may forget a handle only once the part has closed it; otherwise the output
    // would stay open with no way to reach it.
    EXPECT_EQ(composite_->OutShortMsg(handle, 0x643C90, kDueNow), kMidiOk);
    EXPECT_EQ(composite_->OutClose(handle), kMidiOk);
}

TEST_F(Composite, ACodeNoPartReturnedYetTakesTheFirstText) {
    EXPECT_EQ(Text(kMidiAllocated), u"The synthesizer is busy");
    // Without the synthesizer's text the lookup goes on to the next part.
    synth_->errorTexts.erase(kMidiNoDevice);
    EXPECT_EQ(Text(kMidiNoDevice), u"The device is gone.");
    std::u16string text;
    EXPECT_NE(composite_->GetErrorText(9999, text), kMidiOk);
}

TEST_F(Composite, ListsNothingWithoutParts) {
    // No parts is a valid set: it counts 0 devices, so even identifier 0 is refused.
    CompositeMidiPlatform empty({});
    EXPECT_EQ(empty.OutGetNumDevs(), 0u);
    MidiOutHandle handle = 0;
    EXPECT_EQ(empty.OutOpen(handle, 0), kMidiBadDeviceId);
}

// The inputs: the parts' sources one after another, each opened on the part that lists it, with
// the composite's own handles; the part's receiving thread delivers into the caller's queue.
TEST_F(Composite, OpensEachSourceOnThePartThatListsIt) {
    synth_->AddSource("Built-in clock");
    ports_->AddSource("Pads:out");
    ports_->AddSource("Drum machine:clock");
    std::vector<std::string> names;
    ASSERT_EQ(composite_->InGetSources(names), kMidiOk);
    EXPECT_THAT(names, ElementsAre("Built-in clock", "Pads:out", "Drum machine:clock"));

    MidiInputQueue pads;
    MidiInputQueue drums;
    MidiInHandle first = 0;
    MidiInHandle second = 0;
    ASSERT_EQ(composite_->InOpen(first, "Pads:out", pads), kMidiOk);
    ASSERT_EQ(composite_->InOpen(second, "Drum machine:clock", drums), kMidiOk);
    EXPECT_NE(first, second);  // the part handed out 1 and 2; the composite keeps its own apart
    EXPECT_TRUE(synth_->inLog.empty());
    EXPECT_THAT(ports_->inLog,
                ElementsAre("InOpen Pads:out -> 1", "InOpen Drum machine:clock -> 2"));
    MidiInHandle none = 0;
    EXPECT_EQ(composite_->InOpen(none, "Nobody:out", pads), kMidiBadDeviceId);
    EXPECT_EQ(none, 0u);

    ASSERT_TRUE(ports_->Inject("Pads:out", {0x99, 36, 100}, DueTime(5000), true, 77));
    MidiInputMessage message;
    ASSERT_TRUE(pads.Pop(message));
    EXPECT_EQ(message.Status, 0x99);
    EXPECT_EQ(message.Data1, 36);
    EXPECT_EQ(message.Data2, 100);
    EXPECT_EQ(message.Arrival, DueTime(5000));
    EXPECT_TRUE(message.HasFrame);
    EXPECT_EQ(message.Frame, 77u);
    EXPECT_FALSE(drums.Pop(message));

    EXPECT_EQ(composite_->InStatus(first), kMidiOk);
    ports_->RemoveSource("Pads:out");
    EXPECT_EQ(composite_->InStatus(first), kMidiNoDevice);
    EXPECT_EQ(composite_->InStatus(second), kMidiOk);
    EXPECT_EQ(composite_->InClose(first), kMidiOk);
    EXPECT_EQ(composite_->InClose(first), kMidiInvalidHandle);
    EXPECT_EQ(composite_->InStatus(first), kMidiInvalidHandle);
    EXPECT_THAT(ports_->OpenInputs(), ElementsAre("Drum machine:clock"));
}

// What reaches the queue: complete short messages only, each as the bytes it came as.
TEST(MidiInputQueueParse, TakesCompleteShortMessagesOnly) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool taken;
        std::uint8_t status, data1, data2;
    };
    const Case cases[] = {
        {{0x90, 60, 100}, true, 0x90, 60, 100},  // Note On
        {{0x80, 60, 0}, true, 0x80, 60, 0},      // Note Off
        {{0xB3, 64, 127}, true, 0xB3, 64, 127},  // Control Change
        {{0xC0, 5}, true, 0xC0, 5, 0},           // Program Change: one data byte
        {{0xF8}, true, 0xF8, 0, 0},              // Timing Clock
        {{0xFA}, true, 0xFA, 0, 0},
        {{0xFB}, true, 0xFB, 0, 0},
        {{0xFC}, true, 0xFC, 0, 0},
        {{0xF2, 0x10, 0x02}, true, 0xF2, 0x10, 0x02},  // Song Position Pointer
        {{0xF0, 0x7E, 0xF7}, false, 0, 0, 0},          // system exclusive
        {{0x90, 60}, false, 0, 0, 0},                  // too short
        {{0xF8, 0xF8}, false, 0, 0, 0},                // too long
        {{60, 100}, false, 0, 0, 0},                   // running status
        {{0x90, 60, 0x80}, false, 0, 0, 0},            // a status byte where data belongs
        {{}, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        MidiInputQueue queue;
        EXPECT_EQ(queue.Deliver(c.bytes.data(), c.bytes.size(), DueTime(1)), c.taken)
            << testing::PrintToString(c.bytes);
        MidiInputMessage message;
        ASSERT_EQ(queue.Pop(message), c.taken);
        if (c.taken) {
            EXPECT_EQ(message.Status, c.status);
            EXPECT_EQ(message.Data1, c.data1);
            EXPECT_EQ(message.Data2, c.data2);
            EXPECT_FALSE(message.HasFrame);
        }
    }
}

// A waker hears of every delivery, so the consumer's loop wakes once per message at most.
TEST(MidiInputQueueParse, TellsTheWakerOfEachMessage) {
    struct CountingWaker : MidiInputWaker {
        int wakes = 0;
        void Wake() noexcept override { ++wakes; }
    } waker;
    MidiInputQueue queue;
    queue.SetWaker(&waker);
    const std::uint8_t clock = 0xF8;
    const std::uint8_t sysex[] = {0xF0, 0xF7};
    queue.Deliver(&clock, 1, DueTime(1));
    queue.Deliver(sysex, 2, DueTime(2));
    queue.Deliver(&clock, 1, DueTime(3));
    EXPECT_EQ(waker.wakes, 2);
}

}  // namespace
}  // namespace mt
