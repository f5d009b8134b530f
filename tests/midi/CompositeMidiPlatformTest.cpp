/*
 * Checks that CompositeMidiPlatform presents several MIDI back ends as one device list with one
 * set of handles. The fixture hands two fakes to the composite and keeps raw pointers to them, so
 * a test calls the composite and then reads in each fake's log what arrived there. Identifiers run
 * through the parts in order: 0 is the synthesizer, 1 and 2 are the ports' own 0 and 1. Failures
 * are scripted on a fake before the call, and the composite then words a code as the part that
 * last returned it does.
 */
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

}  // namespace
}  // namespace mt
