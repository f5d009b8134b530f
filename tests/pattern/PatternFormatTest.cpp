#include "pattern/PatternFormat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pattern/MidiImport.h"
#include "pattern/PatternFormatError.h"
#include "tests/pattern/PatternSamples.h"
#include "tests/pattern/SmfBytes.h"

namespace mt {
namespace {

using test::Bytes;
using test::Join;
using test::SmfHeader;
using test::SmfTrack;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class PatternRoundTrip : public ::testing::TestWithParam<test::NamedPattern> {};

TEST_P(PatternRoundTrip, RestoresEveryStepTheTempoAndTheMeasure) {
    const PatternData& saved = GetParam().Pattern;
    // Steps that do not play leave no note in the file, so their letter, octave and the rest can
    // come back just through the settings event. The fields are compared one by one as well, so
    // that a failure names the step and the setting.
    const OpenedPattern opened = DecodePatternFile(EncodePatternFile(saved));
    EXPECT_TRUE(SameKeptSettings(opened.Pattern, saved));
    EXPECT_EQ(opened.Pattern.Bpm, saved.Bpm);
    EXPECT_EQ(opened.Pattern.Measure, saved.Measure);
    for (int step = 0; step < kStepCount; ++step) {
        const StepSettings& a = opened.Pattern.Steps[step];
        const StepSettings& b = saved.Steps[step];
        EXPECT_EQ(a.Plays, b.Plays) << "step " << step;
        EXPECT_EQ(a.NoteLetter, b.NoteLetter) << "step " << step;
        EXPECT_EQ(a.Octave, b.Octave) << "step " << step;
        EXPECT_EQ(a.Accidental, b.Accidental) << "step " << step;
        EXPECT_EQ(a.Velocity, b.Velocity) << "step " << step;
        EXPECT_EQ(a.Duration, b.Duration) << "step " << step;
    }
    EXPECT_THAT(opened.NotKept, ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Samples, PatternRoundTrip, ::testing::ValuesIn(test::SamplePatterns()),
                         [](const auto& info) { return info.param.Name; });

TEST(PatternFile, LedsAreNotPartOfTheFile) {
    PatternData lit;
    lit.Steps[3].LedLit = true;
    EXPECT_EQ(EncodePatternFile(lit), EncodePatternFile(PatternData{}));
}

// The whole file of a one-note pattern, byte for byte, so that the layout other programs read
// cannot drift unnoticed.
TEST(PatternFile, OneNoteAt90BpmIsWrittenAsExpected) {
    PatternData pattern;
    pattern.Steps[0].Plays = true;  // C 4, velocity 64, 400 ms
    pattern.Lengths = NoteLengths::Exact;
    const Bytes file = EncodePatternFile(pattern);

    Bytes settings = {0x7D, 'M', 'i', 'd', 'i', 'T', 'r', 'o', 'n', 'k', 'e', 'l', 0x01, 0x04,
                      // 90.0 as a 32-bit float
                      0x42, 0xB4, 0x00, 0x00};
    for (int step = 0; step < kStepCount; ++step) {
        settings.insert(settings.end(), {static_cast<std::uint8_t>(step == 0), 0, 4, 0, 0, 0});
    }
    ASSERT_EQ(settings.size(), 114u);
    Bytes events = {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,  // 4/4
                    0x00, 0xFF, 0x51, 0x03, 0x0A, 0x2C, 0x2B,        // 666667 us per quarter
                    0x00, 0xFF, 0x7F, 0x72};
    events.insert(events.end(), settings.begin(), settings.end());
    events.insert(events.end(), {0x00, 0x90, 0x3C, 0x40,  // C 4 at tick 0
                                                          // 400 ms at 90 BPM: 288 ticks
                                 0x82, 0x20, 0x80, 0x3C, 0x7F,
                                 // the measure ends at tick 1920
                                 0x8C, 0x60, 0xFF, 0x2F, 0x00});
    EXPECT_EQ(file, Join({SmfHeader(0, 1, 480), SmfTrack(events)}));
}

// The file's notes follow the rule the program plays by, while its own event keeps the values
// as chosen: under either rule the file opens as the pattern it was saved from.
TEST(PatternFile, NotesAsPlayedUnderEitherRuleStillOpenAsTheChosenSettings) {
    PatternData pattern;
    pattern.Bpm = 60;
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Duration = 22;  // 5000 ms, cut where step 2 plays the same pitch
    pattern.Steps[2].Plays = true;
    pattern.Steps[2].Duration = 1;  // 50 ms
    pattern.Steps[5].Plays = true;
    pattern.Steps[5].Octave = 6;
    pattern.Steps[5].Duration = 20;  // 1000 ms
    for (const NoteLengths lengths : {NoteLengths::AtTicks, NoteLengths::Exact}) {
        pattern.Lengths = lengths;
        const OpenedPattern opened = DecodePatternFile(EncodePatternFile(pattern));
        EXPECT_TRUE(SameKeptSettings(opened.Pattern, pattern));
        EXPECT_TRUE(opened.NotKept.empty());
    }
    pattern.Lengths = NoteLengths::AtTicks;
    const Bytes ticks = EncodePatternFile(pattern);
    pattern.Lengths = NoteLengths::Exact;
    EXPECT_NE(EncodePatternFile(pattern), ticks) << "the notes' ends differ";
}

TEST(PatternFile, TrackLastsUntilTheLastNoteEndsWhenItRunsPastTheMeasure) {
    PatternData pattern;
    pattern.Bpm = 120;
    pattern.Steps[15].Plays = true;
    pattern.Steps[15].Duration = 22;  // 5000 ms: 4800 ticks at 120 BPM
    const Bytes file = EncodePatternFile(pattern);
    // The tail is the Note Off without its delta, then the end of the track 0 ticks later. The
    // note runs from tick 1800 to 6600, past the measure's 1920, so there is nothing left to wait
    // for.
    const Bytes tail = {0x80, 0x3C, 0x7F, 0x00, 0xFF, 0x2F, 0x00};
    ASSERT_GT(file.size(), tail.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), file.end() - tail.size()));
}

TEST(PatternFile, RefusesToWriteSettingsOutsideTheirLists) {
    PatternData pattern;
    // The duration list ends at index 22, so 23 is the first value outside it; likewise the tempo
    // stops at 512, and a measure has 3 or 4 quarters. Resetting the pattern each time leaves a
    // single reason to refuse it.
    pattern.Steps[2].Duration = 23;
    EXPECT_THROW(EncodePatternFile(pattern), std::invalid_argument);
    pattern = {};
    pattern.Bpm = 513;
    EXPECT_THROW(EncodePatternFile(pattern), std::invalid_argument);
    pattern = {};
    pattern.Measure = 2;
    EXPECT_THROW(EncodePatternFile(pattern), std::invalid_argument);
}

// ---- Files this program did not write ----

struct SpellingCase {
    int note;
    const char* expected;  // letter, octave, accidental as the boxes show them
};

// Joins the three texts without separators: "C4#" is C sharp in octave 4, and "-" stands for no
// accidental.
std::string Shown(const StepSettings& step) {
    return std::string(kLetterItems[step.NoteLetter]) + std::string(kOctaveItems[step.Octave]) +
           std::string(kAccidentalItems[step.Accidental]);
}

TEST(PatternSpelling, UsesSharpsAndReachesEveryNoteTheGridHas) {
    // An octave of the grid begins at A, not at C: A4 is 57 and B4 is 59, just below C4 at 60, and
    // the next A is already A5 at 69. Code that counted octaves from C would put A and B twelve
    // notes off.
    const SpellingCase cases[] = {{60, "C4-"},  {61, "C4#"},  {57, "A4-"}, {58, "A4#"},
                                  {59, "B4-"},  {70, "A5#"},  {12, "C0-"}, {9, "A0-"},
                                  {127, "G9-"}, {126, "F9#"}, {8, "A0b"}};
    for (const SpellingCase& c : cases) {
        const auto step = SpellNote(c.note);
        ASSERT_TRUE(step) << c.note;
        EXPECT_EQ(Shown(*step), c.expected) << c.note;
    }
    // Note 8, A flat in octave 0, is the lowest the grid can name, so 0 to 7 have no spelling and
    // SpellNote's result is empty.
    for (int note = 0; note < 8; ++note) {
        EXPECT_FALSE(SpellNote(note)) << note;
    }
    for (int note = 8; note < 128; ++note) {
        const auto step = SpellNote(note);
        ASSERT_TRUE(step) << note;
        EXPECT_EQ(NoteNumberOf(kLetterItems[step->NoteLetter], kOctaveItems[step->Octave],
                               step->Accidental),
                  note);
        // Accidental 2 is the flat. Sharps are preferred, but 8 needs the flat because the octaves
        // start at A0 (9), which leaves no G below it to raise.
        EXPECT_TRUE(step->Accidental != 2 || note == 8) << "a flat for " << note;
    }
}

TEST(PatternNearestItem, TakesTheFirstOfEqualItems) {
    // The lists are not sorted: velocity "64" and duration "400" come first, with smaller values
    // after them. A tie goes to the lower index, not to the lower value: 56 gives 64 at index 0,
    // while 6 gives 4 at index 1.
    EXPECT_EQ(NearestVelocityItem(64), 0);    // not the second "64"
    EXPECT_EQ(NearestVelocityItem(127), 10);  // "128" plays as 127
    EXPECT_EQ(NearestVelocityItem(100), 8);   // 96
    EXPECT_EQ(NearestVelocityItem(56), 0);    // 48 and 64 equally near: "64" comes first
    EXPECT_EQ(NearestVelocityItem(6), 1);     // 4 and 8 equally near: "4" comes first
    EXPECT_EQ(NearestVelocityItem(1), 1);
    EXPECT_EQ(NearestDurationItem(400), 0);
    EXPECT_EQ(NearestDurationItem(5000), 22);
    EXPECT_EQ(NearestDurationItem(60000), 22);
    EXPECT_EQ(NearestDurationItem(3500), 21);  // 2000 and 5000 equally near
    EXPECT_EQ(NearestDurationItem(0), 1);
    EXPECT_EQ(NearestDurationItem(124.9), 2);
}

const Bytes kEnd = {0x00, 0xFF, 0x2F, 0x00};

TEST(MidiImport, TakesTempoMeasureAndNotesToTheNearestSixteenth) {
    // 96 ticks per quarter: a sixteenth is 24 ticks. 100 BPM: one tick is 6.25 ms.
    const Bytes conductor = Join({{0x00, 0xFF, 0x51, 0x03, 0x09, 0x27, 0xC0},  // 600000 us
                                  {0x00, 0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08},
                                  kEnd});
    const Bytes notes = {
        0x0B, 0x90, 0x3C, 0x50,  // tick 11 (0.46 sixteenths): C 4, velocity 80, on step 0
        0x19, 0x90, 0x3E, 0x70,  // tick 36 (1.5): D 4, velocity 112; the half rounds up: step 2
        0x07, 0x80, 0x3C, 0x40,  // tick 43: C 4 ends after 32 ticks, 200 ms
        0x01, 0x80, 0x3E, 0x40,  // tick 44: D 4 ends after 8 ticks, 50 ms
        0x00, 0xC0, 0x05,        // a program change is no note and nothing lost
        0x28, 0x90, 0x3D, 0x04,  // tick 84 (3.5): C sharp 4, velocity 4, on step 4
        0x30, 0x80, 0x3D, 0x40,  // tick 132: 48 ticks, 300 ms
        0x00, 0xFF, 0x2F, 0x00,
    };
    // The tempo stands in the first track and must time the notes of the second. Lengths count
    // from a note's own tick, not from the step it is moved to: C 4 lasts 43 - 11 = 32 ticks, 200
    // ms, where counting from tick 0 would give 268.75 ms.
    const OpenedPattern opened =
        ImportMidi(ReadSmf(Join({SmfHeader(1, 2, 96), SmfTrack(conductor), SmfTrack(notes)})));
    const PatternData& p = opened.Pattern;
    EXPECT_EQ(p.Bpm, 100.0f);
    EXPECT_EQ(p.Measure, 3);
    EXPECT_THAT(opened.NotKept, ::testing::IsEmpty());
    ASSERT_TRUE(p.Steps[0].Plays);
    EXPECT_EQ(Shown(p.Steps[0]), "C4-");
    EXPECT_EQ(kVelocityItems[p.Steps[0].Velocity], "80");
    EXPECT_EQ(kDurationItems[p.Steps[0].Duration], "200");
    ASSERT_TRUE(p.Steps[2].Plays);
    EXPECT_EQ(Shown(p.Steps[2]), "D4-");
    EXPECT_EQ(kDurationItems[p.Steps[2].Duration], "50");
    ASSERT_TRUE(p.Steps[4].Plays);
    EXPECT_EQ(Shown(p.Steps[4]), "C4#");
    EXPECT_EQ(kVelocityItems[p.Steps[4].Velocity], "4");
    EXPECT_EQ(kDurationItems[p.Steps[4].Duration], "300");
    // Steps that received no note keep the default C 4, as in a new grid.
    for (int step : {1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) {
        EXPECT_FALSE(p.Steps[step].Plays) << step;
        EXPECT_EQ(Shown(p.Steps[step]), "C4-") << step;
    }
}

TEST(MidiImport, SaysWhatItCouldNotKeep) {
    // 24 ticks per quarter: a sixteenth is 6 ticks; no tempo event, so 120 BPM.
    const Bytes events = {
        0x00, 0x90, 0x3C, 0x40,  // C 4 on step 0
        0x00, 0x90, 0x40, 0x40,  // E 4, a second note on step 0
        0x00, 0x91, 0x43, 0x40,  // channel 2
        0x00, 0x99, 0x24, 0x40,  // channel 10
        0x00, 0x90, 0x05, 0x40,  // below A flat 0
        0x06, 0x90, 0x3E, 0x64,  // D 4 on step 1, velocity 100 (96 is nearest)
        0x00, 0x80, 0x3E, 0x40,  // ... and no length at all
        0x06, 0x80, 0x3C, 0x40,  // C 4 ends after 12 ticks: 250 ms, in the list
        0x00, 0x80, 0x40, 0x40, 0x00, 0x81, 0x43, 0x40,
        0x00, 0x89, 0x24, 0x40, 0x00, 0x80, 0x05, 0x40,  //
        0x54, 0x90, 0x40, 0x40,                          // tick 96: the second measure
        0x06, 0x80, 0x40, 0x40,                          //
        0x00, 0xFF, 0x2F, 0x00,
    };
    const OpenedPattern opened = ImportMidi(ReadSmf(Join({SmfHeader(0, 1, 24), SmfTrack(events)})));
    // The messages are ordered by kind and not by place in the file, and a count of one gets the
    // singular. Channels 2 and 10 are counted together. The velocity and length entries come from
    // D 4 on step 1: its 100 becomes 96, and its 0 ms become 50.
    EXPECT_THAT(opened.NotKept,
                ElementsAre("1 note on a step that already had one",
                            "2 notes on channels other than 1", "1 note after the first measure",
                            "1 note below the lowest note of the grid (A flat in octave 0)",
                            "1 velocity not in the velocity list (set to the nearest)",
                            "1 note length not in the duration list (set to the nearest)"));
    const PatternData& p = opened.Pattern;
    EXPECT_EQ(p.Bpm, 120.0f);
    EXPECT_EQ(p.Measure, 4);
    EXPECT_EQ(Shown(p.Steps[0]), "C4-");  // the first of the two is kept
    EXPECT_EQ(kDurationItems[p.Steps[0].Duration], "250");
    EXPECT_EQ(Shown(p.Steps[1]), "D4-");
    EXPECT_EQ(kVelocityItems[p.Steps[1].Velocity], "96");
    EXPECT_EQ(kDurationItems[p.Steps[1].Duration], "50");
}

// The most a file can hold: a megabyte of notes on one step, in running status.
TEST(MidiImport, AFullMegabyteOfNotesOnOneStepKeepsTheFirst) {
    Bytes events = {0x00, 0x90, 0x3E, 0x40};
    // Each round adds three bytes, a delta of 0 and a C 4 that reuses the status byte of the first
    // event. The sum leaves room for the 4 bytes of kEnd and the 22 of the file and track headers,
    // so the file comes out one byte under the limit, with 349515 notes after the D 4.
    while (events.size() + 3 + 4 + 22 <= kMaxPatternFileBytes) {
        events.insert(events.end(), {0x00, 0x3C, 0x40});
    }
    events.insert(events.end(), kEnd.begin(), kEnd.end());
    const Bytes file = Join({SmfHeader(0, 1, 480), SmfTrack(events)});
    ASSERT_LE(file.size(), kMaxPatternFileBytes);
    const OpenedPattern opened = DecodePatternFile(file);
    EXPECT_EQ(Shown(opened.Pattern.Steps[0]), "D4-");
    EXPECT_THAT(opened.NotKept, Contains(HasSubstr("notes on steps that already had one")));
}

TEST(MidiImport, KeepsTheTempoInTheBoxRangeAndSaysSo) {
    // The tempo event holds three bytes, high byte first. Each cast keeps the low eight bits of
    // its shift, so 0xFFFFFF is the largest value that fits.
    auto tempoFile = [](std::uint32_t microseconds) {
        return Join(
            {SmfHeader(0, 1, 480),
             SmfTrack(Join({{0x00, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
                             static_cast<std::uint8_t>(microseconds >> 8),
                             static_cast<std::uint8_t>(microseconds)},
                            kEnd}))});
    };
    // BPM is 60000000 divided by the microseconds: 100000 gives 600, above the box's 512, and
    // 16777215 gives 3.58, below its 10.
    OpenedPattern fast = ImportMidi(ReadSmf(tempoFile(100000)));
    EXPECT_EQ(fast.Pattern.Bpm, 512.0f);
    EXPECT_THAT(fast.NotKept, ElementsAre("its tempo of 600 BPM (set to 512)"));
    OpenedPattern slow = ImportMidi(ReadSmf(tempoFile(0xFFFFFF)));
    EXPECT_EQ(slow.Pattern.Bpm, 10.0f);
    EXPECT_THAT(slow.NotKept, ElementsAre("its tempo of 3.58 BPM (set to 10)"));
    // Whole microseconds cannot hold 90 BPM; the box gets 90, not 89.99996.
    EXPECT_EQ(ImportMidi(ReadSmf(tempoFile(666667))).Pattern.Bpm, 90.0f);
    EXPECT_EQ(ImportMidi(ReadSmf(tempoFile(615385))).Pattern.Bpm, 97.5f);
}

TEST(MidiImport, OtherTimeSignaturesOpenAs44) {
    // The lower number of a time signature is stored as a power of two, so 0x06 0x03 is 6 over
    // 2^3, which is 6/8.
    const Bytes file =
        Join({SmfHeader(0, 1, 480),
              SmfTrack({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x00, 0x90,
                        0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00})});
    const OpenedPattern opened = DecodePatternFile(file);
    EXPECT_EQ(opened.Pattern.Measure, 4);
    EXPECT_THAT(opened.NotKept, ::testing::Contains("its time signature 6/8 (opened as 4/4)"));
}

TEST(MidiImport, ANoteWithoutEndLastsToTheEndOfTheFile) {
    // 120 BPM, 480 ticks per quarter: 960 ticks are 1000 ms.
    const Bytes file = Join(
        {SmfHeader(0, 1, 480), SmfTrack({0x00, 0x90, 0x3C, 0x40, 0x87, 0x40, 0xFF, 0x2F, 0x00})});
    // The delta 0x87 0x40 is 7 * 128 + 64 = 960 ticks. It leads to the End of Track event, which
    // closes the note as well, and a note closed that way is not reported.
    const OpenedPattern opened = DecodePatternFile(file);
    EXPECT_EQ(kDurationItems[opened.Pattern.Steps[0].Duration], "1000");
    EXPECT_THAT(opened.NotKept, ::testing::IsEmpty());
}

TEST(MidiImport, OurFileWhoseNotesWereChangedElsewhereOpensFromItsNotes) {
    PatternData pattern;
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Octave = 9;  // kept only in our settings event: the notes say otherwise
    Bytes file = EncodePatternFile(pattern);
    // The Note On's velocity byte, as another program that kept our event would change it.
    const Bytes noteOn = {0x90, 0x78, 0x40};
    auto at = std::search(file.begin(), file.end(), noteOn.begin(), noteOn.end());
    ASSERT_NE(at, file.end());
    at[2] = 0x70;
    // The note now says velocity 112 while the settings event still says 64. The notes win, and
    // NotKept tells the user that the saved settings were passed over.
    const OpenedPattern opened = DecodePatternFile(file);
    EXPECT_EQ(kVelocityItems[opened.Pattern.Steps[0].Velocity], "112");
    EXPECT_EQ(Shown(opened.Pattern.Steps[0]), "C9-");
    EXPECT_THAT(opened.NotKept, ElementsAre(HasSubstr("the step settings saved with it")));
}

// Another resolution and another way of ending notes change nothing a music program shows, so
// such a file still opens exactly.
TEST(MidiImport, OurFileRewrittenAtAnotherResolutionStillOpensExactly) {
    PatternData pattern;
    pattern.Bpm = 120;
    pattern.Steps[4].Plays = true;
    pattern.Steps[4].Octave = 2;
    pattern.Steps[4].Velocity = 9;
    pattern.Steps[4].Duration = 3;  // 150 ms: 144 ticks at 480, 288 at 960
    const Bytes ours = EncodePatternFile(pattern);
    // As another program would save it: 960 ticks per quarter, a Note On of velocity 0 as the
    // note's end, tempo before time signature, our event kept.
    const Bytes settings(ours.begin() + 37, ours.begin() + 37 + 4 + 114);
    // The 37 bytes skipped above are the file header (14), the track's header (8), the time
    // signature (8) and the tempo (7). What was copied is the settings event with its four leading
    // bytes: delta, 0xFF, 0x7F and length.
    const Bytes events = Join({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                               {0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08},
                               settings,
                               {0x87, 0x40, 0x90, 0x24, 0x70},  // tick 960: C 2, velocity 112
                               {0x82, 0x20, 0x90, 0x24, 0x00},  // 288 ticks later
                               kEnd});
    // Measured in time and not in ticks, the notes agree with the settings: at 960 per quarter a
    // step is 240 ticks, so tick 960 is step 4, and 288 ticks are 150 ms. So nothing is reported
    // as lost.
    const OpenedPattern opened = DecodePatternFile(Join({SmfHeader(1, 1, 960), SmfTrack(events)}));
    EXPECT_TRUE(SameKeptSettings(opened.Pattern, pattern));
    EXPECT_THAT(opened.NotKept, ::testing::IsEmpty());
}

// ---- Damaged files ----

struct DamagedCase {
    // Becomes part of the test's name, so it needs to be unique and free of spaces and
    // punctuation.
    const char* name;
    Bytes bytes;
    // A part of the expected message, not necessarily the whole of it.
    std::string reason;
};

// Overwrites bytes in a copy and keeps its size, so lengths stored elsewhere in the file still
// claim what they did. at() throws when a patch would run past the end.
Bytes Patched(Bytes bytes, std::size_t at, std::initializer_list<std::uint8_t> values) {
    for (std::uint8_t value : values) {
        bytes.at(at++) = value;
    }
    return bytes;
}

// Drops the end of a copy but leaves the chunk lengths as they were, so a chunk can claim more
// bytes than are left.
Bytes Cut(Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

// Offsets in a file of ours: the header is 14 bytes, the track's 8; the settings event's data
// starts at 41 with the ID, its version is at 53, the measure at 54, the tempo at 55 and the
// steps from 59 on, six bytes each.
std::vector<DamagedCase> DamagedCases() {
    PatternData pattern;
    pattern.Steps[0].Plays = true;
    const Bytes ours = EncodePatternFile(pattern);
    // Eight bytes of events after the eight of the track's header. The low byte of the track
    // length is at 7, so patching it to 6 ends the track in the middle of the Note Off, right
    // after its status.
    const Bytes track = SmfTrack({0x00, 0x90, 0x3C, 0x40, 0x10, 0x80, 0x3C, 0x40});
    const Bytes header = SmfHeader(0, 1, 480);
    // The track's length is the file less the 14 and 8 bytes of headers. TrackCut takes three more
    // bytes off the file, which leaves size - 25.
    const std::string trackLength = std::to_string(ours.size() - 22);
    // In the file header the length is at 4, the format at 8, the number of tracks at 10 and the
    // time division at 12; the track's length is at 18. The last step's octave is at 59 + 6 * 15 +
    // 2 = 151. As 32-bit floats, 0x7FC00000 is not a number and 0x44160000 is 600. LargerThan1MiB
    // pads to one byte past the limit.
    return {
        {"Empty", {}, "it is not a MIDI file"},
        {"Text", {'h', 'e', 'l', 'l', 'o'}, "it is not a MIDI file"},
        {"RiffWrapped", Join({{'R', 'I', 'F', 'F', 0, 0, 0, 0}, ours}), "it is not a MIDI file"},
        {"OnlyTheId", {'M', 'T', 'h', 'd'}, "it is cut short (it ends inside its header)"},
        {"HeaderCut", Cut(ours, 10), "it is cut short (it ends inside its header)"},
        {"HeaderTooShort", Patched(ours, 4, {0, 0, 0, 5}), "its header is damaged"},
        {"HeaderLengthBeyondEnd", Patched(ours, 4, {0xFF, 0xFF, 0xFF, 0xFF}),
         "it is cut short (it ends inside its header)"},
        {"Format2", Patched(ours, 8, {0, 2}), "independent sequences (MIDI file format 2)"},
        {"Format7", Patched(ours, 8, {0, 7}), "its MIDI file format 7 is unknown"},
        {"Smpte", Patched(ours, 12, {0xE7, 0x28}), "it counts time in SMPTE frames"},
        {"NoDivision", Patched(ours, 12, {0, 0}), "its time division is 0"},
        {"NoTrack", header, "it is cut short (it holds 0 of 1 announced tracks)"},
        {"TrackHeaderCut", Cut(ours, 18), "it is cut short (it ends inside a chunk header)"},
        {"TrackCut", Cut(ours, ours.size() - 3),
         "a chunk claims " + trackLength + " bytes but only " + std::to_string(ours.size() - 25) +
             " are left in the file"},
        {"TrackLengthLies", Patched(ours, 18, {0x7F, 0xFF, 0xFF, 0xFF}),
         "a chunk claims 2147483647 bytes but only " + trackLength + " are left"},
        {"FewerTracksThanAnnounced", Patched(ours, 10, {0, 2}),
         "it is cut short (it holds 1 of 2 announced tracks)"},
        {"EventRunsPastTrack", Join({header, Patched(track, 7, {6})}),
         "a track's events run past the end of the track"},
        {"MetaLengthLies", Join({header, SmfTrack({0x00, 0xFF, 0x01, 0x40, 'a'})}),
         "a track's events run past the end of the track"},
        {"SysexLengthLies", Join({header, SmfTrack({0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0x7F, 1})}),
         "a track's events run past the end of the track"},
        {"FiveByteNumber", Join({header, SmfTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 1, 1})}),
         "a number longer than four bytes"},
        {"DataByteAbove127", Join({header, SmfTrack({0x00, 0x90, 0x3C, 0x80})}),
         "a damaged event (a data byte above 127)"},
        {"DataWithoutStatus", Join({header, SmfTrack({0x00, 0x3C, 0x40})}),
         "a track starts with data bytes but no status"},
        {"SystemCommonEvent", Join({header, SmfTrack({0x00, 0xF4, 0x00})}),
         "an event that does not belong in a MIDI file (status 0xF4)"},
        {"UnknownSettingsVersion", Patched(ours, 53, {2}),
         "it holds MidiTronkel pattern data of an unknown version (2)"},
        {"SettingsVersionZero", Patched(ours, 53, {0}), "of an unknown version (0)"},
        {"SettingsWithoutVersion",
         Join({header, SmfTrack({0x00, 0xFF, 0x7F, 0x0C, 0x7D, 'M', 'i', 'd', 'i', 'T', 'r', 'o',
                                 'n', 'k', 'e', 'l'})}),
         "its MidiTronkel pattern data is damaged"},
        {"SettingsCutShort",
         Join({header, SmfTrack({0x00, 0xFF, 0x7F, 0x0E, 0x7D, 'M', 'i', 'd', 'i', 'T', 'r', 'o',
                                 'n', 'k', 'e', 'l', 0x01, 0x04})}),
         "its MidiTronkel pattern data is damaged"},
        {"SettingsMeasure5", Patched(ours, 54, {5}), "its MidiTronkel pattern data is damaged"},
        {"SettingsTempoNaN", Patched(ours, 55, {0x7F, 0xC0, 0, 0}),
         "its MidiTronkel pattern data is damaged"},
        {"SettingsTempo600", Patched(ours, 55, {0x44, 0x16, 0, 0}),
         "its MidiTronkel pattern data is damaged"},
        {"SettingsPlays2", Patched(ours, 59, {2}), "its MidiTronkel pattern data is damaged"},
        {"SettingsOctave10", Patched(ours, 59 + 6 * 15 + 2, {10}),
         "its MidiTronkel pattern data is damaged"},
        {"SettingsDuration23", Patched(ours, 59 + 5, {23}),
         "its MidiTronkel pattern data is damaged"},
        {"TempoEventTooShort", Join({header, SmfTrack({0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1})}),
         "its tempo event is damaged"},
        {"TempoZero", Join({header, SmfTrack({0x00, 0xFF, 0x51, 0x03, 0, 0, 0})}),
         "its tempo event is damaged"},
        {"TimeSignatureTooShort", Join({header, SmfTrack({0x00, 0xFF, 0x58, 0x01, 0x03})}),
         "its time signature event is damaged"},
        {"LargerThan1MiB", Join({ours, Bytes(kMaxPatternFileBytes - ours.size() + 1, 0)}),
         "it is larger than 1 MiB"},
    };
}

class DamagedPatternFile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedPatternFile, IsRefusedWithItsReason) {
    try {
        const OpenedPattern opened = DecodePatternFile(GetParam().bytes);
        // Reached when nothing was thrown. An exception of another type is not caught here and
        // fails the test too.
        FAIL() << "opened, with " << opened.NotKept.size() << " things not kept";
    } catch (const PatternFormatError& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().reason));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedPatternFile, ::testing::ValuesIn(DamagedCases()),
                         [](const auto& info) { return info.param.name; });

TEST(DamagedPatternFile, AFileOfExactly1MiBIsRead) {
    // Together with LargerThan1MiB this pins the limit: exactly 1 MiB is accepted, one byte more
    // is refused.
    PatternData pattern;
    Bytes file = EncodePatternFile(pattern);
    // Bytes after the last announced track are no part of the file's music.
    file.resize(kMaxPatternFileBytes, 0);
    EXPECT_TRUE(SameKeptSettings(DecodePatternFile(file).Pattern, pattern));
}

}  // namespace
}  // namespace mt
