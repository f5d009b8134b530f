#include "midi/MidiListener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/FakeMidiPlatform.h"

namespace mt {
namespace {

using test::FakeMidiPlatform;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class Listener : public ::testing::Test {
  protected:
    Listener() {
        platform_.AddSource("Pads:out");
        platform_.AddSource("Drum machine:clock");
    }

    // Advances the clock past a check and services the listener.
    std::string Later(std::int64_t ms = MidiListener::kCheckIntervalMs) {
        now_ += ms;
        return listener_.Service(
            [this](const MidiInputMessage& message) { heard_.push_back(message); });
    }

    FakeMidiPlatform platform_;
    std::int64_t now_ = 100000;
    MidiListener listener_{platform_, [this] { return now_; }};
    std::vector<MidiInputMessage> heard_;
};

TEST_F(Listener, NoneOpensNothingAndHearsNothing) {
    EXPECT_THAT(listener_.Sources(), ElementsAre("Pads:out", "Drum machine:clock"));
    EXPECT_EQ(listener_.Chosen(), "");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Later(), "");
    }
    EXPECT_FALSE(listener_.Open());
    EXPECT_THAT(platform_.inLog, IsEmpty());
    EXPECT_FALSE(platform_.Inject("Pads:out", {0x90, 36, 100}, DueTime(1)));
}

TEST_F(Listener, ChoosingOpensTheSourceAndHandsOverItsMessagesInOrder) {
    EXPECT_EQ(listener_.Choose("Drum machine:clock"), "");
    EXPECT_TRUE(listener_.Open());
    for (int i = 0; i < 3; ++i) {
        platform_.Inject("Drum machine:clock", {0xF8}, DueTime(1000 + i), true, 480u * i);
    }
    platform_.Inject("Drum machine:clock", {0xFA}, DueTime(2000));
    EXPECT_EQ(Later(0), "");
    ASSERT_EQ(heard_.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(heard_[i].Status, 0xF8);
        EXPECT_EQ(heard_[i].Arrival, DueTime(1000 + i));
        EXPECT_EQ(heard_[i].Frame, 480u * i);
    }
    EXPECT_EQ(heard_[3].Status, 0xFA);

    // Another choice closes the first; None closes all.
    EXPECT_EQ(listener_.Choose("Pads:out"), "");
    EXPECT_EQ(listener_.Choose(""), "");
    EXPECT_FALSE(listener_.Open());
    EXPECT_THAT(platform_.inLog, ElementsAre("InOpen Drum machine:clock -> 1", "InClose 1",
                                             "InOpen Pads:out -> 2", "InClose 2"));
    EXPECT_THAT(platform_.OpenInputs(), IsEmpty());
}

// A source that goes away is reported once, then looked for once a second and opened again when
// it returns, without a word; its messages then arrive again.
TEST_F(Listener, ReportsAGoneSourceOnceAndReopensItWhenItReturns) {
    ASSERT_EQ(listener_.Choose("Pads:out"), "");
    platform_.RemoveSource("Pads:out");
    EXPECT_EQ(Later(MidiListener::kCheckIntervalMs - 1), "");  // not checked yet
    EXPECT_EQ(Later(1),
              "The MIDI input \"Pads:out\" has gone away; it is opened again when it "
              "returns.");
    EXPECT_FALSE(listener_.Open());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Later(), "") << i;
    }
    platform_.AddSource("Pads:out");
    EXPECT_EQ(Later(), "");
    EXPECT_TRUE(listener_.Open());
    EXPECT_EQ(listener_.Chosen(), "Pads:out");
    ASSERT_TRUE(platform_.Inject("Pads:out", {0x99, 36, 127}, DueTime(7)));
    Later(0);
    ASSERT_EQ(heard_.size(), 1u);
    EXPECT_EQ(heard_[0].Data1, 36);
    EXPECT_THAT(platform_.inLog,
                ElementsAre("InOpen Pads:out -> 1", "InClose 1", "InOpen Pads:out -> 2"));
}

// At start the remembered source may not be there yet: no report, it opens once it appears. A
// source that is there but refuses to open says why.
TEST_F(Listener, ChoiceOfAMissingOrRefusingSource) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> script;
        bool reported;
        bool open;
    };
    const Case cases[] = {
        {"Keys:out", {}, false, false},               // not listed (yet)
        {"Pads:out", {kMidiAllocated}, true, false},  // listed, but busy
        {"Pads:out", {kMidiNoDriver}, true, false},   // the service stopped
        {"Drum machine:clock", {}, false, true},
    };
    for (const Case& c : cases) {
        FakeMidiPlatform platform;
        platform.AddSource("Pads:out");
        platform.AddSource("Drum machine:clock");
        platform.ScriptInOpen(c.script);
        std::int64_t now = 0;
        MidiListener listener(platform, [&now] { return now; });
        const std::string report = listener.Choose(c.name);
        EXPECT_EQ(!report.empty(), c.reported) << c.name << ": " << report;
        if (c.reported) {
            EXPECT_THAT(report, ::testing::StartsWith(std::string("The MIDI input \"") + c.name +
                                                      "\" cannot be opened: "));
        }
        EXPECT_EQ(listener.Open(), c.open) << c.name;
    }

    // The missing one opens once it appears.
    ASSERT_EQ(listener_.Choose("Keys:out"), "");
    EXPECT_EQ(Later(), "");
    EXPECT_FALSE(listener_.Open());
    platform_.AddSource("Keys:out");
    EXPECT_EQ(Later(), "");
    EXPECT_TRUE(listener_.Open());
}

}  // namespace
}  // namespace mt
