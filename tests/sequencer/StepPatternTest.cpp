#include "sequencer/StepPattern.h"

#include <gtest/gtest.h>

#include <string>

namespace mt {
namespace {

struct NoteCase {
    const char* letter;
    const char* octave;
    int accidental;
    int expected;
};

class NoteRule : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteRule, GivesTheNoteNumber) {
    const NoteCase& c = GetParam();
    EXPECT_EQ(NoteNumberOf(c.letter, c.octave, c.accidental), c.expected)
        << c.letter << c.octave << " accidental item " << c.accidental;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoteRule,
    ::testing::Values(
        // Octave 4, every letter: A and B lie below C of the same octave number.
        NoteCase{"C", "4", 0, 60}, NoteCase{"D", "4", 0, 62}, NoteCase{"E", "4", 0, 64},
        NoteCase{"F", "4", 0, 65}, NoteCase{"G", "4", 0, 67}, NoteCase{"A", "4", 0, 57},
        NoteCase{"B", "4", 0, 59},
        // Accidentals act by position: item 1 sharpens, item 2 flattens.
        NoteCase{"C", "4", 1, 61}, NoteCase{"C", "4", 2, 59}, NoteCase{"E", "4", 1, 65},
        // The two ends of the lists.
        NoteCase{"A", "0", 2, 8}, NoteCase{"C", "0", 0, 12}, NoteCase{"G", "9", 0, 127},
        NoteCase{"G", "9", 1, 128}, NoteCase{"B", "9", 0, 119},
        // A letter the list never offers gives 0 whatever octave and accidental say.
        NoteCase{"c", "4", 1, 0}, NoteCase{"H", "9", 0, 0}, NoteCase{"", "4", 0, 0}));

TEST(NoteRule, AccidentalIsReadByPositionNotByText) {
    // Whatever text a list shows, only the chosen position counts.
    for (int item = 0; item < static_cast<int>(kAccidentalItems.size()); ++item) {
        const int shift = item == 1 ? 1 : item == 2 ? -1 : 0;
        EXPECT_EQ(NoteNumberOf("D", "5", item), 74 + shift);
    }
}

TEST(VelocityRule, ItemsGiveTheirNumberButAtMost127) {
    EXPECT_EQ(VelocityOf("4"), 4);
    EXPECT_EQ(VelocityOf("112"), 112);
    EXPECT_EQ(VelocityOf("128"), 127);
    EXPECT_EQ(VelocityOf("64"), 64);
}

TEST(DurationRule, ItemsGiveTheirMilliseconds) {
    EXPECT_EQ(DurationOf("50"), 50);
    EXPECT_EQ(DurationOf("5000"), 5000);
}

TEST(ChoiceLists, RepeatTheirStartValueAtItsPlaceInTheRun) {
    EXPECT_EQ(kVelocityItems[0], "64");
    EXPECT_EQ(kVelocityItems[6], "64");
    EXPECT_EQ(kDurationItems[0], "400");
    EXPECT_EQ(kDurationItems[8], "400");
    EXPECT_EQ(kOctaveItems[kOctaveStartItem], "4");
    // Every item of the numeric lists is a valid number.
    for (auto item : kOctaveItems) {
        EXPECT_NO_THROW(NoteNumberOf("C", item, 0)) << item;
    }
    for (auto item : kVelocityItems) {
        EXPECT_GE(VelocityOf(item), 4) << item;
    }
    for (auto item : kDurationItems) {
        EXPECT_GE(DurationOf(item), 50) << item;
    }
}

TEST(StepPattern, StartValuesGiveMiddleCVelocity64And400Ms) {
    StepPattern pattern;
    for (int step = 0; step < kStepCount; ++step) {
        EXPECT_FALSE(pattern.Plays(step));
        EXPECT_EQ(pattern.NoteNumber(step), 60);
        EXPECT_EQ(pattern.VelocityValue(step), 64);
        EXPECT_EQ(pattern.DurationValue(step), 400);
        EXPECT_FALSE(pattern.Steps[step].LedLit);
    }
    EXPECT_EQ(pattern.BeatsPerMeasure(), 4);
}

TEST(StepPattern, EitherCopyOfARepeatedItemMeansTheSameValue) {
    StepPattern pattern;
    pattern.Steps[3].Velocity = 6;
    pattern.Steps[3].Duration = 8;
    EXPECT_EQ(pattern.VelocityValue(3), pattern.VelocityValue(0));
    EXPECT_EQ(pattern.DurationValue(3), pattern.DurationValue(0));
}

TEST(StepPattern, ReadsTheChoicesAtTheMomentItIsAsked) {
    StepPattern pattern;
    pattern.Steps[2].NoteLetter = 5;  // "A"
    pattern.Steps[2].Octave = 0;
    pattern.Steps[2].Accidental = 2;
    pattern.Steps[2].Velocity = 10;  // "128"
    pattern.Steps[2].Duration = 22;  // "5000"
    EXPECT_EQ(pattern.NoteNumber(2), 8);
    EXPECT_EQ(pattern.VelocityValue(2), 127);
    EXPECT_EQ(pattern.DurationValue(2), 5000);
    pattern.Steps[2].Octave = 4;
    EXPECT_EQ(pattern.NoteNumber(2), 56);
}

}  // namespace
}  // namespace mt
