#include "sequencer/RemoteControl.h"

#include <gtest/gtest.h>

namespace mt {
namespace {

MidiInputMessage Message(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    MidiInputMessage message;
    message.Status = status;
    message.Data1 = data1;
    message.Data2 = data2;
    return message;
}

TEST(RemoteBinding, LearnsFromAPressedNoteOrControllerOnly) {
    struct Case {
        std::uint8_t status, data1, data2;
        bool learned;
    };
    const Case cases[] = {
        {0x99, 36, 100, true},  // a pad: Note On, channel 10
        {0xB0, 20, 127, true},  // a button sending Control Change
        {0x90, 36, 0, false},   // Note On with velocity 0 is a release
        {0xB0, 20, 0, false},   // a button let go
        {0x89, 36, 64, false},  // Note Off
        {0xF8, 0, 0, false},    // the clock
        {0xE0, 0, 64, false},   // pitch bend
        {0xC0, 3, 0, false},    // program change
    };
    for (const Case& c : cases) {
        const auto binding = RemoteBinding::LearnFrom(Message(c.status, c.data1, c.data2));
        EXPECT_EQ(binding.has_value(), c.learned) << int(c.status) << " " << int(c.data1);
        if (binding) {
            EXPECT_EQ(binding->Status, c.status);
            EXPECT_EQ(binding->Number, c.data1);
        }
    }
}

TEST(RemoteBinding, IsPressedByItsOwnNoteOnItsOwnChannel) {
    const RemoteBinding pad{0x99, 36};
    EXPECT_TRUE(pad.PressedBy(Message(0x99, 36, 1)));
    EXPECT_FALSE(pad.PressedBy(Message(0x99, 36, 0)));    // release
    EXPECT_FALSE(pad.PressedBy(Message(0x98, 36, 100)));  // another channel
    EXPECT_FALSE(pad.PressedBy(Message(0x99, 37, 100)));  // another pad
    EXPECT_FALSE(pad.PressedBy(Message(0xB9, 36, 100)));  // a controller of that number
    EXPECT_FALSE(pad.PressedBy(Message(0x89, 36, 100)));
    EXPECT_FALSE(RemoteBinding{}.PressedBy(Message(0x90, 0, 100)));  // unbound
}

TEST(RemoteBinding, RoundTripsThroughItsSettingText) {
    struct Case {
        RemoteBinding binding;
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {{0x99, 36}, "Note 10 36", "Note 36, channel 10"},
        {{0xB0, 20}, "CC 1 20", "CC 20, channel 1"},
        {{0xBF, 127}, "CC 16 127", "CC 127, channel 16"},
        {{0x90, 0}, "Note 1 0", "Note 0, channel 1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.binding.ToSetting(), c.text);
        EXPECT_EQ(RemoteBinding::FromSetting(c.text), c.binding) << c.text;
        EXPECT_EQ(c.binding.Describe(), c.shown);
    }
    for (const char* bad : {"", "Note", "Note 0 36", "Note 17 36", "CC 1 128", "PB 1 2",
                            "Note 1 36 x", "note 1 36"}) {
        EXPECT_FALSE(RemoteBinding::FromSetting(bad).has_value()) << bad;
    }
}

TEST(StopPanic, TwoPressesWithinHalfASecond) {
    struct Case {
        std::vector<std::int64_t> presses;
        std::vector<bool> panics;
    };
    const Case cases[] = {
        {{1000, 1400}, {false, true}},
        {{1000, 1500}, {false, true}},  // exactly half a second still counts
        {{1000, 1501}, {false, false}},
        {{1000, 1200, 1300}, {false, true, false}},  // a panic starts no new pair
        {{1000, 1200, 1300, 1400}, {false, true, false, true}},
        {{1000, 2000, 2100}, {false, false, true}},
    };
    for (const Case& c : cases) {
        StopPanic panic;
        for (std::size_t i = 0; i < c.presses.size(); ++i) {
            EXPECT_EQ(panic.Press(c.presses[i]), c.panics[i]) << i;
        }
    }
}

}  // namespace
}  // namespace mt
