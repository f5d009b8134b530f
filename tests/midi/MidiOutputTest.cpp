/*
 * Checks how TMidiOutput lists devices, opens them on first use, packs short messages and reports
 * failures. The tests drive a real set over a FakeMidiPlatform, which logs the calls it gets,
 * returns scripted codes and hands out handles from 0x101 up. A result code from the platform is
 * kept for LastResult(); if it is a failure, its text is looked up and raised as an Exception,
 * while a code without text raises nothing. Handle 0 stands for a closed device throughout.
 */
#include "midi/Midi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/FakeMidiPlatform.h"

namespace mt {
namespace {

using test::FakeMidiPlatform;
using Op = FakeMidiPlatform::Op;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A code the system has no text for (Wine answers so for 70 and 71).
constexpr std::uint32_t kCodeWithoutText = 70;

// Runs fn and returns the message of the Exception it raises; fails the test if it raises none.
std::string MessageOf(const std::function<void()>& fn) {
    // Only Exception is caught; any other type passes through to the test.
    try {
        fn();
    } catch (const Exception& error) {
        return error.what();
    }
    // ADD_FAILURE does not stop the test, so an empty message is returned and the caller's
    // comparison runs as well.
    ADD_FAILURE() << "no Exception raised";
    return {};
}

// Holds the platform as a member, so it outlives the sets the tests make, which go on calling it
// after construction.
class MidiOutputTest : public ::testing::Test {
  protected:
    FakeMidiPlatform platform;

    // Devices are added before the set is made because its constructor does the listing. The log
    // is then cleared, so a test sees only the calls it causes itself.
    std::unique_ptr<TMidiOutput> MakeSet(std::vector<std::string> names) {
        for (const std::string& name : names) {
            platform.AddDevice(name);
        }
        auto set = std::make_unique<TMidiOutput>(platform);
        platform.calls.clear();
        return set;
    }
};

TEST_F(MidiOutputTest, ListsEveryDeviceInSystemOrderWithoutOpeningAny) {
    platform.AddDevice("Synth A");
    platform.AddDevice("Port");
    platform.AddDevice("Port");  // same name: still two entries, told apart by index only
    TMidiOutput set(platform);

    ASSERT_EQ(set.Devices().Count(), 3);
    EXPECT_EQ(set.Devices()[0].Name, "Synth A");
    EXPECT_EQ(set.Devices()[1].Name, "Port");
    EXPECT_EQ(set.Devices()[2].Name, "Port");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(set.DeviceHandle(i), 0u);
    }
    EXPECT_EQ(set.LastResult(), 0u);
    EXPECT_THAT(platform.Log(), ElementsAre("NumDevs -> 3", "DevCaps 0", "DevCaps 1", "DevCaps 2"));
}

TEST_F(MidiOutputTest, NamesAreTakenUpToTheirNulOrWholeAndConvertedToUtf8) {
    // Fills 32 characters with no NUL, so reading must stop at the end of the name and not look
    // for a terminator.
    const std::u16string full32 = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    ASSERT_EQ(full32.size(), 32u);
    // The explicit length 10 keeps the NUL and the junk after it; a plain literal would end at the
    // NUL. The last name ends in a surrogate pair, two UTF-16 units that must become one four-byte
    // UTF-8 sequence.
    platform.devices = {full32, std::u16string(u"Gr\u00F6\u00DFe\0junk", 10), u"Keys \U0001F3B9"};
    TMidiOutput set(platform);

    EXPECT_EQ(set.Devices()[0].Name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345");
    // Split in two because the e would otherwise be read as another digit of the \x9F escape.
    EXPECT_EQ(set.Devices()[1].Name,
              "Gr\xC3\xB6\xC3\x9F"
              "e");
    EXPECT_EQ(set.Devices()[2].Name, "Keys \xF0\x9F\x8E\xB9");
}

TEST_F(MidiOutputTest, ASystemWithoutDevicesGivesAnEmptySetWhereEveryIndexFails) {
    auto set = MakeSet({});
    EXPECT_EQ(set->Devices().Count(), 0);
    EXPECT_EQ(MessageOf([&] { set->DeviceHandle(0); }),
              "TMidiOutput: Device index out of bounds! (0)");
    EXPECT_EQ(MessageOf([&] { set->OpenDevice(0); }),
              "TMidiOutput: Device index out of bounds! (0)");
    EXPECT_EQ(MessageOf([&] { set->SendShort(0, 0x90, 60, 100); }), "List index out of bounds (0)");
    EXPECT_THAT(platform.Log(), IsEmpty());
}

TEST_F(MidiOutputTest, IndexesOutsideTheListFailWithoutTouchingTheSystem) {
    auto set = MakeSet({"A", "B"});
    // One device is open beforehand, so the end of the test can show that the bad indexes left its
    // handle alone.
    set->OpenDevice(1);
    platform.calls.clear();

    // -1 and 2 lie just outside the two entries, 1000 far outside.
    for (const std::int32_t index : {-1, 2, 1000}) {
        SCOPED_TRACE(index);
        const std::string bounds =
            "TMidiOutput: Device index out of bounds! (" + std::to_string(index) + ")";
        EXPECT_EQ(MessageOf([&] { set->DeviceHandle(index); }), bounds);
        EXPECT_EQ(MessageOf([&] { set->OpenDevice(index); }), bounds);
        EXPECT_EQ(MessageOf([&] { set->CloseDevice(index); }), bounds);
        // The send reads the list itself first, so the list's own error comes out.
        EXPECT_EQ(MessageOf([&] { set->SendShort(index, 0x90, 60, 100); }),
                  "List index out of bounds (" + std::to_string(index) + ")");
        EXPECT_EQ(MessageOf([&] { set->Devices()[index]; }),
                  "List index out of bounds (" + std::to_string(index) + ")");
    }
    EXPECT_THAT(platform.Log(), IsEmpty());
    EXPECT_EQ(set->DeviceHandle(1), 0x101u);
    // Index errors are raised before any system call, so they leave no result code behind.
    EXPECT_EQ(set->LastResult(), 0u);
}

TEST_F(MidiOutputTest, TheFirstSendOpensTheDeviceAndLaterSendsReuseItsHandle) {
    auto set = MakeSet({"A", "B"});
    set->SendShort(1, 0x90, 0x3C, 0x64);
    set->SendShort(1, 0x80, 0x3C, 0x7F);
    set->OpenDevice(1);  // already open: no system call

    EXPECT_THAT(platform.Log(), ElementsAre("Open 1 -> 0x101", "ShortMsg 0x101 0x00643C90",
                                            "ShortMsg 0x101 0x007F3C80"));
    EXPECT_EQ(set->DeviceHandle(1), 0x101u);
    EXPECT_EQ(set->DeviceHandle(0), 0u);
}

TEST_F(MidiOutputTest, PacksStatusData1AndData2LowestByteFirst) {
    struct Case {
        std::uint8_t status, data1, data2;
        std::uint32_t word;
    };
    // The first case worked through: 0x90 stays in the low byte, 0x3C moves up 8 bits and 0x64
    // moves up 16, which gives 0x00643C90.
    const Case cases[] = {
        {0x90, 0x3C, 0x64, 0x00643C90},
        {0x80, 0x3C, 0x7F, 0x007F3C80},
        {0x90, 0x00, 0x00, 0x00000090},
        {0xFF, 0xFF, 0xFF, 0x00FFFFFF},  // nothing spills into bits 24 to 31
    };
    auto set = MakeSet({"A"});
    for (const Case& c : cases) {
        set->SendShort(0, c.status, c.data1, c.data2);
    }
    EXPECT_THAT(platform.SentTo(0), ElementsAre(0x00643C90, 0x007F3C80, 0x00000090, 0x00FFFFFF));
}

TEST_F(MidiOutputTest, AClosedDeviceIsOpenedAgainByTheNextSend) {
    auto set = MakeSet({"A"});
    set->OpenDevice(0);
    set->CloseDevice(0);
    EXPECT_EQ(set->DeviceHandle(0), 0u);
    EXPECT_EQ(set->Devices()[0].Name, "A");
    set->SendShort(0, 0x90, 60, 100);

    // The fake gives a new number to each open, so a send that still used the old 0x101 would show
    // here.
    EXPECT_THAT(platform.Log(), ElementsAre("Open 0 -> 0x101", "Close 0x101", "Open 0 -> 0x102",
                                            "ShortMsg 0x102 0x00643C90"));
    EXPECT_EQ(set->DeviceHandle(0), 0x102u);
}

TEST_F(MidiOutputTest, ARefusedOpenRaisesTheSystemTextAndLeavesTheEntryClosed) {
    auto set = MakeSet({"A"});
    // Two refusals: the first for the direct open, the second for the open inside the send. The
    // third open then succeeds.
    platform.Script(Op::Open, {kMidiAllocated, kMidiAllocated});

    EXPECT_EQ(MessageOf([&] { set->OpenDevice(0); }), "The device is already in use.");
    EXPECT_EQ(set->DeviceHandle(0), 0u);
    EXPECT_EQ(set->LastResult(), kMidiAllocated);

    // Inside a send the open fails the same way and nothing goes out.
    EXPECT_EQ(MessageOf([&] { set->SendShort(0, 0x90, 60, 100); }),
              "The device is already in use.");
    EXPECT_EQ(platform.CountOf(Op::ShortMsg), 0);
    EXPECT_EQ(set->DeviceHandle(0), 0u);

    // Once the device is free again, the next send opens it.
    set->SendShort(0, 0x90, 60, 100);
    // A successful call overwrites the earlier failure code.
    EXPECT_EQ(set->LastResult(), 0u);
    EXPECT_THAT(platform.SentTo(0), ElementsAre(0x00643C90));
}

TEST_F(MidiOutputTest, ClosingADeviceThatWasNeverOpenedPassesANullHandleAndFails) {
    auto set = MakeSet({"A"});
    // The set does not check for a closed entry itself; it passes handle 0 on and leaves the
    // refusal to the system.
    EXPECT_EQ(MessageOf([&] { set->CloseDevice(0); }), "The handle is not valid.");
    EXPECT_THAT(platform.Log(), ElementsAre("Close 0x000 = 5", "ErrorText 5"));
    EXPECT_EQ(set->DeviceHandle(0), 0u);
    EXPECT_EQ(set->LastResult(), kMidiInvalidHandle);
}

TEST_F(MidiOutputTest, ARefusedCloseKeepsTheHandle) {
    auto set = MakeSet({"A"});
    set->OpenDevice(0);
    platform.Script(Op::Close, {kMidiNotReady});
    EXPECT_EQ(MessageOf([&] { set->CloseDevice(0); }), "The device is not ready.");
    // The handle must stay: without it the still open device could be neither used nor closed.
    EXPECT_EQ(set->DeviceHandle(0), 0x101u);

    set->SendShort(0, 0x90, 60, 100);  // still open: no second open
    EXPECT_EQ(platform.CountOf(Op::Open), 1);
}

TEST_F(MidiOutputTest, ARefusedSendLosesTheMessageAndKeepsTheDeviceOpen) {
    auto set = MakeSet({"A"});
    // The open inside the send succeeds and only the message is refused, so the entry already has
    // its handle when the exception comes.
    platform.Script(Op::ShortMsg, {kMidiNoDevice});
    EXPECT_EQ(MessageOf([&] { set->SendShort(0, 0x90, 60, 100); }), "The device is gone.");
    EXPECT_EQ(set->LastResult(), kMidiNoDevice);
    EXPECT_EQ(set->DeviceHandle(0), 0x101u);

    set->SendShort(0, 0x80, 60, 127);
    // Only the Note Off is there: the refused Note On is not kept for a second try.
    EXPECT_THAT(platform.SentTo(0), ElementsAre(0x007F3C80));
    EXPECT_EQ(platform.CountOf(Op::Open), 1);
}

TEST_F(MidiOutputTest, ACodeWithoutTextRaisesNothingAndOnlyShowsInLastResult) {
    auto set = MakeSet({"A"});

    platform.Script(Op::Open, {kCodeWithoutText});
    set->OpenDevice(0);
    EXPECT_EQ(set->LastResult(), kCodeWithoutText);
    EXPECT_EQ(set->DeviceHandle(0), 0u) << "a failed open must not store a handle";

    // The script is used up, so this open succeeds. The handle 0x101 further down shows that the
    // refused open used up no number.
    set->OpenDevice(0);
    platform.Script(Op::ShortMsg, {kCodeWithoutText});
    set->SendShort(0, 0x90, 60, 100);
    EXPECT_EQ(set->LastResult(), kCodeWithoutText);

    platform.Script(Op::Close, {kCodeWithoutText});
    set->CloseDevice(0);
    EXPECT_EQ(set->LastResult(), kCodeWithoutText);
    EXPECT_EQ(set->DeviceHandle(0), 0x101u) << "a failed close must keep the handle";

    // The text lookup itself failing counts the same as a code without text.
    platform.Script(Op::ErrorText, {kMidiBadDeviceId});
    platform.Script(Op::ShortMsg, {kMidiNoDevice});
    // The refused close left the device open, so this send goes straight to the message and no
    // open comes between.
    set->SendShort(0, 0x90, 60, 100);
    // The code kept is the send's, not the one the failed text lookup returned.
    EXPECT_EQ(set->LastResult(), kMidiNoDevice);
}

TEST_F(MidiOutputTest, ErrorTextsAreCutAtTheirNulAndTheBufferSizeAndComeOutAsUtf8) {
    auto set = MakeSet({"A"});
    // The explicit length keeps the NUL inside the text, so the cut is made by the set and not by
    // the literal.
    platform.errorTexts[kMidiError] = std::u16string(u"Ger\u00E4t weg\0rest", 13);
    platform.errorTexts[kMidiNoMemory] = std::u16string(200, u'x');
    platform.Script(Op::ShortMsg, {kMidiError, kMidiNoMemory});

    EXPECT_EQ(MessageOf([&] { set->SendShort(0, 0x90, 60, 100); }), "Ger\xC3\xA4t weg");
    // 200 characters come out as 127, as many as a buffer of 128 holds beside its closing NUL.
    EXPECT_EQ(MessageOf([&] { set->SendShort(0, 0x90, 60, 100); }), std::string(127, 'x'));
}

TEST_F(MidiOutputTest, ConstructionFailingPartWayRaisesAndOpensNothing) {
    platform.AddDevice("A");
    platform.AddDevice("B");
    platform.AddDevice("C");
    // The first device answers, the second fails with a code that has a text, so the constructor
    // throws in the middle of its listing.
    platform.Script(Op::DevCaps, {kMidiOk, kMidiNoDevice});

    std::unique_ptr<TMidiOutput> set;
    EXPECT_EQ(MessageOf([&] { set = std::make_unique<TMidiOutput>(platform); }),
              "The device is gone.");
    // The exception leaves make_unique before the assignment, so set is still null.
    EXPECT_EQ(set, nullptr);
    // The third device is not asked any more once the second has failed.
    EXPECT_THAT(platform.Log(),
                ElementsAre("NumDevs -> 3", "DevCaps 0", "DevCaps 1 = 68", "ErrorText 68"));
}

TEST_F(MidiOutputTest, CapsFailingWithoutTextStillGiveAnEntryWithAnEmptyName) {
    platform.AddDevice("A");
    platform.AddDevice("B");
    platform.Script(Op::DevCaps, {kMidiOk, kCodeWithoutText});
    TMidiOutput set(platform);

    ASSERT_EQ(set.Devices().Count(), 2);
    EXPECT_EQ(set.Devices()[0].Name, "A");
    // The entry is kept though it has no name: an index in the list is also the system's device
    // number, and leaving one out would shift those after it.
    EXPECT_EQ(set.Devices()[1].Name, "");
    // B is the last device asked, so nothing has overwritten its code.
    EXPECT_EQ(set.LastResult(), kCodeWithoutText);
}

TEST_F(MidiOutputTest, DestroyingTheSetWithOpenDevicesClosesNothing) {
    auto set = MakeSet({"A", "B"});
    set->OpenDevice(0);
    set->SendShort(1, 0x90, 60, 100);
    set.reset();

    // The destructor leaves open handles to the system; a caller who wants them closed must call
    // CloseDevice before the set goes.
    EXPECT_EQ(platform.CountOf(Op::Close), 0);
    EXPECT_EQ(platform.OpenHandles().size(), 2u);
}

// A subclass stands for any set that opens in its own way: the send must reach its open, and
// its own class name must show in the bounds message.
class CountingOutput : public TMidiOutput {
  public:
    using TMidiOutput::TMidiOutput;
    int opens = 0;
    // Counts each request, also one for a device that is already open, and then opens as the base
    // class does.
    void OpenDevice(std::int32_t index) override {
        ++opens;
        TMidiOutput::OpenDevice(index);
    }
    const char* ClassName() const override { return "TCountingOutput"; }
};

TEST_F(MidiOutputTest, SendOpensThroughTheVirtualOpenOnlyWhileTheDeviceIsClosed) {
    platform.AddDevice("A");
    CountingOutput set(platform);
    set.SendShort(0, 0x90, 60, 100);
    set.SendShort(0, 0x80, 60, 127);
    // The second send found a handle and did not ask for an open. The platform's log could not
    // show this, since opening an open device makes no system call anyway.
    EXPECT_EQ(set.opens, 1);
    // DeviceHandle is the base class's own method, so the subclass name can only come through the
    // virtual ClassName.
    EXPECT_EQ(MessageOf([&] { set.DeviceHandle(1); }),
              "TCountingOutput: Device index out of bounds! (1)");
}

}  // namespace
}  // namespace mt
