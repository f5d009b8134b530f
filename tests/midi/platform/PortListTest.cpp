#include "midi/platform/PortList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/Utf16.h"

namespace mt {
namespace {

std::string Shown(const PortList& list, std::uint32_t id) {
    MidiOutCaps caps;
    EXPECT_EQ(list.Caps(id, caps), kMidiOk);
    const std::u16string name(caps.szPname, std::char_traits<char16_t>::length(caps.szPname));
    return Utf16ToUtf8(name);
}

// What both port back ends list: the program's own clients left out, each port with the name it
// is opened by, the full name that finds it again, and the name the device box shows.
TEST(PortListTest, ListsOtherProgramsPortsByTheirNames) {
    PortList list;
    EXPECT_FALSE(list.Listed());
    list.Begin();
    list.Add("synth:in", "synth:in", SplitJackPortName("synth:in"));
    list.Add("Keys:Keys MIDI 1 24:0", "Keys:Keys MIDI 1",
             SplitAlsaPortName("Keys:Keys MIDI 1 24:0"), 7);
    list.Finish();

    EXPECT_TRUE(list.Listed());
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(Shown(list, 0), "synth:in");
    EXPECT_EQ(Shown(list, 1), "Keys MIDI 1");  // the client's name said once
    EXPECT_EQ(list.At(1)->systemName, "Keys:Keys MIDI 1 24:0");
    EXPECT_EQ(list.At(1)->tag, 7);
    std::string full;
    EXPECT_EQ(list.FullName(1, full), kMidiOk);
    EXPECT_EQ(full, "Keys:Keys MIDI 1");
}

TEST(PortListTest, RefusesIdentifiersBeyondTheListAndForgetsOnANewListing) {
    PortList list;
    list.Begin();
    list.Add("synth:in", "synth:in", SplitJackPortName("synth:in"));
    list.Finish();
    MidiOutCaps caps;
    std::string full = "unchanged";
    EXPECT_EQ(list.Caps(1, caps), kMidiBadDeviceId);
    EXPECT_EQ(list.FullName(1, full), kMidiBadDeviceId);
    EXPECT_EQ(full, "unchanged");
    EXPECT_EQ(list.At(1), nullptr);

    list.Begin();
    list.Finish();
    EXPECT_TRUE(list.Listed());
    EXPECT_EQ(list.Count(), 0u);
    EXPECT_EQ(list.Caps(0, caps), kMidiBadDeviceId);
}

TEST(PortListTest, CommonResultTextsLeaveTheBackEndsOwnCodesToThem) {
    for (const std::uint32_t code : {kMidiBadDeviceId, kMidiInvalidHandle, kMidiNoDriver,
                                     kMidiNoMemory, kMidiInvalidParam, kMidiNoDevice}) {
        ASSERT_NE(CommonResultText(code), nullptr) << code;
    }
    // kMidiOk, kMidiError, kMidiAllocated, kMidiNotReady, and a code nobody uses.
    for (const std::uint32_t code : {0u, 1u, 4u, 67u, 3u}) {
        EXPECT_EQ(CommonResultText(code), nullptr) << code;
    }
}

}  // namespace
}  // namespace mt
