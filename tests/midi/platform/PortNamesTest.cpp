#include "midi/platform/PortNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/Utf16.h"

namespace mt {
namespace {

using ::testing::ElementsAre;

std::vector<std::string> Names(const std::vector<PortNameParts>& ports) {
    std::vector<std::string> names;
    for (const std::u16string& name : DeviceNames(ports)) {
        EXPECT_LE(name.size(), 32u) << Utf16ToUtf8(name);
        names.push_back(Utf16ToUtf8(name));
    }
    return names;
}

TEST(PortNamesTest, SplitsAlsaAndJackNames) {
    const PortNameParts alsa = SplitAlsaPortName("Midi Through:Midi Through Port-0 14:0");
    EXPECT_EQ(alsa.client, "Midi Through");
    EXPECT_EQ(alsa.port, "Midi Through Port-0");
    EXPECT_EQ(alsa.address, "14:0");

    // A port name with colons of its own keeps them.
    const PortNameParts jack = SplitJackPortName("a2j:Midi Through [14] (playback): Port-0");
    EXPECT_EQ(jack.client, "a2j");
    EXPECT_EQ(jack.port, "Midi Through [14] (playback): Port-0");
    EXPECT_EQ(jack.address, "");
}

TEST(PortNamesTest, ANameGivenByASessionIsTheNameTheClientsTake) {
    EXPECT_EQ(OwnClientName(), "MidiTronkel");
    SetOwnClientName("MidiTronkel.nABCD");
    EXPECT_EQ(OwnClientName(), "MidiTronkel.nABCD");
    SetOwnClientName(std::string(kOwnClientName));
    EXPECT_EQ(OwnClientName(), "MidiTronkel");
}

TEST(PortNamesTest, ShortNamesDropARepeatedClientAndKeepTheRestWhole) {
    EXPECT_THAT(Names({{"Midi Through", "Midi Through Port-0", "14:0"},
                       {"midi-monitor", "input", ""},
                       {"", "lonely", ""},
                       {"ABCDEFGHIJKLMNOP", "QRSTUVWXYZ01234", ""}}),  // exactly 32 units
                ElementsAre("Midi Through Port-0", "midi-monitor:input", "lonely",
                            "ABCDEFGHIJKLMNOP:QRSTUVWXYZ01234"));
}

TEST(PortNamesTest, LongNamesLoseTheirMiddleAndKeepBothEnds) {
    const auto names = Names({{"a2j", "Midi Through [14] (playback): Midi Through Port-0", ""}});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], "a2j:Midi Thr\xE2\x80\xA6Midi Through Port-0");
    EXPECT_EQ(Utf8ToUtf16(names[0]).size(), 32u);
}

TEST(PortNamesTest, EqualNamesAreToldApartByAddressOrNumber) {
    // Two identical keyboards on ALSA: both get their address.
    EXPECT_THAT(Names({{"USB MIDI", "USB MIDI MIDI 1", "20:0"},
                       {"Synth", "In", "28:0"},
                       {"USB MIDI", "USB MIDI MIDI 1", "24:0"}}),
                ElementsAre("USB MIDI MIDI 1 20:0", "Synth:In", "USB MIDI MIDI 1 24:0"));

    // Long JACK names that shorten alike get a number from the second on.
    const std::string head(20, 'c');
    const std::string tail = "same end of a long name";
    const auto names =
        Names({{head, "1" + tail, ""}, {head, "2" + tail, ""}, {head, "3" + tail, ""}});
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
    EXPECT_THAT(names[1], ::testing::EndsWith(" (2)"));
    EXPECT_THAT(names[2], ::testing::EndsWith(" (3)"));
}

TEST(PortNamesTest, ShorteningNeverSplitsACharacter) {
    // 40 keyboard emoji: each two UTF-16 units.
    std::string emoji;
    for (int i = 0; i < 40; ++i) {
        emoji += "\xF0\x9F\x8E\xB9";
    }
    const auto names = DeviceNames({{"", emoji, ""}});
    ASSERT_EQ(names.size(), 1u);
    EXPECT_LE(names[0].size(), 32u);
    EXPECT_EQ(Utf16ToUtf8(names[0]).find("\xEF\xBF\xBD"), std::string::npos)
        << "a half surrogate pair became a replacement character";
}

}  // namespace
}  // namespace mt
