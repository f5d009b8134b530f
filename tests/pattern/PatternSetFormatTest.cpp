// The file of a set of patterns: the first pattern alone is the one-pattern file byte for byte,
// a set comes back exactly, an older file opens as pattern 1, the notes are the song as it
// plays, and a damaged or newer set is refused with its reason.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "pattern/PatternFormat.h"
#include "pattern/PatternFormatError.h"
#include "pattern/PatternSet.h"
#include "pattern/SmfReader.h"
#include "tests/pattern/PatternSamples.h"
#include "tests/pattern/SmfBytes.h"

namespace mt {
namespace {

using test::Bytes;
using ::testing::HasSubstr;

PatternData OneNote(int step, int letter, std::uint8_t measure = 4) {
    PatternData pattern;
    pattern.Measure = measure;
    pattern.Steps[step].Plays = true;
    pattern.Steps[step].NoteLetter = letter;
    pattern.Steps[step].Duration = 1;  // 50 ms
    return pattern;
}

PatternSet ASet() {
    PatternSet set = PatternSet::Of(OneNote(0, 0));
    set.Patterns[3] = OneNote(4, 1);
    set.Patterns[7] = OneNote(11, 2, 3);
    set.Patterns[7].Steps[15].Plays = true;  // hidden in 3/4, and kept
    set.Selected = 3;
    set.Chain = {0, 0, 3, 7};
    return set;
}

// (tick, note) of every Note On.
std::vector<std::tuple<std::uint64_t, int>> NoteOns(const Bytes& file) {
    std::vector<std::tuple<std::uint64_t, int>> ons;
    for (const SmfEvent& event : ReadSmf(file).Events) {
        if (event.IsNoteOn()) {
            ons.emplace_back(event.Tick, event.Data1);
        }
    }
    return ons;
}

// Where our event of the kind begins (its ID byte), in the file's bytes.
std::size_t OurEventAt(const Bytes& file, std::uint8_t kind) {
    const Bytes head = {0x7D, 'M', 'i', 'd', 'i', 'T', 'r', 'o', 'n', 'k', 'e', 'l', kind};
    const auto at = std::search(file.begin(), file.end(), head.begin(), head.end());
    return static_cast<std::size_t>(at - file.begin());
}

// With only the first pattern used, the file is the one-pattern file, whatever the set went
// through (a pattern copied elsewhere and cleared again, another selected and back).
TEST(PatternSetFile, TheFirstPatternAloneIsTheOnePatternFileByteForByte) {
    for (const test::NamedPattern& sample : test::SamplePatterns()) {
        SCOPED_TRACE(sample.Name);
        PatternSet set = PatternSet::Of(sample.Pattern);
        set.Patterns[5] = sample.Pattern;
        set.Patterns[5] = EmptyPattern(sample.Pattern.Bpm, sample.Pattern.Lengths);
        EXPECT_FALSE(set.BeyondFirst());
        EXPECT_EQ(EncodePatternSet(set), EncodePatternFile(sample.Pattern));
        const OpenedSet opened = DecodePatternSet(EncodePatternSet(set));
        EXPECT_TRUE(SameSet(opened.Set, set));
    }
}

// The file of one pattern as the program wrote it before it had a set: 3/4 at 133 BPM, C 4 on
// step 1 and F 6 (velocity 112, 1000 ms) on step 6.
TEST(PatternSetFile, TheFirstPatternAloneIsWrittenAsBeforeTheSet) {
    PatternData pattern;
    pattern.Measure = 3;
    pattern.Bpm = 133;
    pattern.Steps[0].Plays = true;
    pattern.Steps[5] = {true, 3, 6, 0, 9, 20};
    PatternSet set = PatternSet::Of(pattern);
    set.Patterns[1] = pattern;
    set.Patterns[1] = EmptyPattern(133, NoteLengths::AtTicks);
    const std::string before =
        "4D546864000000060000000101E04D54726B0000009B00FF58040302180800FF510306E23800FF7F727D"
        "4D69646954726F6E6B656C01034305000001000400000000000400000000000400000000000400000000"
        "000400000001030600091400000400000000000400000000000400000000000400000000000400000000"
        "000400000000000400000000000400000000000400000000000400000000903C408360803C7F78905970"
        "883880597F00FF2F00";
    std::string written;
    for (const std::uint8_t byte : EncodePatternSet(set)) {
        static const char* digits = "0123456789ABCDEF";
        written += digits[byte >> 4];
        written += digits[byte & 0x0F];
    }
    EXPECT_EQ(written, before);
}

TEST(PatternSetFile, ASetComesBackExactly) {
    const PatternSet set = ASet();
    ASSERT_TRUE(set.BeyondFirst());
    const OpenedSet opened = DecodePatternSet(EncodePatternSet(set));
    EXPECT_TRUE(SameSet(opened.Set, set));
    EXPECT_TRUE(opened.NotKept.empty());
    EXPECT_EQ(opened.Set.Selected, 3);
    EXPECT_EQ(opened.Set.Chain, (std::vector<int>{0, 0, 3, 7}));
    EXPECT_EQ(opened.Set.Patterns[7].Measure, 3);
    EXPECT_TRUE(opened.Set.Patterns[7].Steps[15].Plays);
    // A selected pattern but the first, or a chain alone, is a set too.
    PatternSet selected = PatternSet::Of(OneNote(0, 0));
    selected.Selected = 6;
    EXPECT_EQ(DecodePatternSet(EncodePatternSet(selected)).Set.Selected, 6);
    PatternSet chained = PatternSet::Of(OneNote(0, 0));
    chained.Chain = {0, 0};
    EXPECT_EQ(DecodePatternSet(EncodePatternSet(chained)).Set.Chain, (std::vector<int>{0, 0}));
}

// A file of one pattern (this program's before the set, or any other) opens as pattern 1.
TEST(PatternSetFile, AFileOfOnePatternOpensAsPattern1) {
    const PatternData pattern = OneNote(2, 4);
    const OpenedSet opened = DecodePatternSet(EncodePatternFile(pattern));
    EXPECT_TRUE(SameKeptSettings(opened.Set.Patterns[0], pattern));
    EXPECT_EQ(opened.Set.Selected, 0);
    EXPECT_TRUE(opened.Set.Chain.empty());
    EXPECT_FALSE(opened.Set.BeyondFirst());
}

// The notes are the song: the chain's measures one after another (a 3/4 measure twelve steps
// long, with its time signature), or without a chain the selected pattern's measure. Older
// programs find the selected pattern in the first of our events.
TEST(PatternSetFile, TheNotesAreTheSongAsItPlays) {
    const Bytes file = EncodePatternSet(ASet());
    // C at step 0 twice, D at step 4 of the third measure, E at step 11 of the fourth (3/4).
    EXPECT_EQ(NoteOns(file), (std::vector<std::tuple<std::uint64_t, int>>{
                                 {0, 60}, {1920, 60}, {3840 + 480, 62}, {5760 + 11 * 120, 64}}));
    std::vector<std::uint8_t> signatures;
    for (const SmfEvent& event : ReadSmf(file).Events) {
        if (event.Status == 0xFF && event.MetaType == 0x58) {
            signatures.push_back(event.Payload[0]);
        }
    }
    EXPECT_EQ(signatures, (std::vector<std::uint8_t>{4, 3}));
    EXPECT_LT(OurEventAt(file, 1), OurEventAt(file, 3));
    EXPECT_LT(OurEventAt(file, 3), OurEventAt(file, 4));
    // With a chain, a program that knows one pattern opens the song's notes and says so.
    EXPECT_FALSE(DecodePatternFile(file).NotKept.empty());

    PatternSet unchained = ASet();
    unchained.Chain.clear();
    EXPECT_EQ(NoteOns(EncodePatternSet(unchained)),
              (std::vector<std::tuple<std::uint64_t, int>>{{480, 62}}));
    // Without a chain the older programs read exactly the selected pattern.
    EXPECT_TRUE(
        SameKeptSettings(DecodePatternFile(EncodePatternSet(unchained)).Pattern, OneNote(4, 1)));
}

// Each pattern's groove comes back in its own slot, whichever slot is selected, and the notes
// are on the program's channel, swung and ratcheted as each measure's pattern plays.
TEST(PatternSetFile, EachPatternKeepsItsGrooveAndTheNotesAreOnTheChannel) {
    PatternSet set = ASet();
    set.Patterns[0].Swing = 4;              // 66 %
    set.Patterns[0].Steps[1].Plays = true;  // the swung second sixteenth
    set.Patterns[3].Steps[4].Ratchet = 2;   // the selected pattern, in our first event
    set.Patterns[7].Steps[11].Probability = 2;
    set.Patterns[5].Swing = 1;  // a groove alone makes a slot worth keeping
    for (PatternData& pattern : set.Patterns) {
        pattern.Channel = 9;
    }
    const Bytes file = EncodePatternSet(set);
    const OpenedSet opened = DecodePatternSet(file);
    EXPECT_TRUE(opened.NotKept.empty());
    EXPECT_TRUE(SameSet(opened.Set, set));
    for (int slot : {0, 3, 5, 7}) {
        SCOPED_TRACE(slot);
        const PatternData& back = opened.Set.Patterns[static_cast<std::size_t>(slot)];
        EXPECT_EQ(back.Swing, set.Patterns[static_cast<std::size_t>(slot)].Swing);
        EXPECT_EQ(back.Channel, 9);
    }
    EXPECT_EQ(opened.Set.Patterns[3].Steps[4].Ratchet, 2);
    EXPECT_EQ(opened.Set.Patterns[7].Steps[11].Probability, 2);
    std::vector<std::tuple<std::uint64_t, int>> ons;
    for (const SmfEvent& event : ReadSmf(file).Events) {
        if (event.IsNoteOn()) {
            EXPECT_EQ(event.Status, 0x99);
            ons.emplace_back(event.Tick, event.Data1);
        }
    }
    // Step 1 of the swung pattern at 66 % of its pair (240 ticks): 158 ticks; the selected
    // pattern's D twice in its step; pattern 8's E as if it played.
    EXPECT_EQ(ons, (std::vector<std::tuple<std::uint64_t, int>>{{0, 60},
                                                                {158, 60},
                                                                {1920, 60},
                                                                {1920 + 158, 60},
                                                                {3840 + 480, 62},
                                                                {3840 + 540, 62},
                                                                {5760 + 11 * 120, 64}}));
}

// A note running into the next measure ends where that measure starts its pitch again, as the
// engine ends it; one that pitch does not start again sounds its length.
TEST(PatternSetFile, ANoteIntoTheNextMeasureEndsWhereItsPitchStartsAgain) {
    PatternSet set = PatternSet::Of(OneNote(15, 0));
    set.Patterns[0].Steps[15].Duration = 22;  // 5000 ms
    set.Patterns[0].Lengths = NoteLengths::Exact;
    set.Patterns[1] = OneNote(2, 0);
    set.Chain = {0, 1};
    std::vector<std::tuple<std::uint64_t, bool>> c4;
    for (const SmfEvent& event : ReadSmf(EncodePatternSet(set)).Events) {
        if ((event.IsNoteOn() || event.IsNoteOff()) && event.Data1 == 60) {
            c4.emplace_back(event.Tick, event.IsNoteOn());
        }
    }
    EXPECT_EQ(
        c4,
        (std::vector<std::tuple<std::uint64_t, bool>>{
            {15 * 120, true}, {1920 + 240, false}, {1920 + 240, true}, {1920 + 240 + 120, false}}));
}

TEST(PatternSetFile, ADamagedOrNewerSetIsRefusedWithItsReason) {
    const Bytes good = EncodePatternSet(ASet());
    const std::size_t set = OurEventAt(good, 3) + 13;  // the selected slot
    const std::size_t slot = OurEventAt(good, 4) + 13;
    const struct Case {
        const char* name;
        std::size_t at;
        std::uint8_t value;
        const char* reason;
    } cases[] = {
        {"selected slot 8", set, 8, "damaged"},
        {"chain longer than its event", set + 1, 5, "damaged"},
        {"a chain's slot 9", set + 2, 9, "damaged"},
        {"a pattern's slot 8", slot, 8, "damaged"},
        {"a pattern in the selected slot", slot, 3, "damaged"},
        {"a pattern's measure 5", slot + 1, 5, "damaged"},
        {"a kind to come", OurEventAt(good, 4) + 12, 9, "unknown version (9)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        bad[c.at] = c.value;
        try {
            DecodePatternSet(bad);
            ADD_FAILURE() << "opened";
        } catch (const PatternFormatError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
        }
    }
}

// Another program kept our events but changed the notes: the notes are what the user wants.
TEST(PatternSetFile, ChangedNotesOpenAsPattern1FromTheNotes) {
    Bytes file = EncodePatternSet(ASet());
    // The first Note On's pitch, C 4, becomes D 4.
    const Bytes noteOn = {0x90, 60};
    auto at = std::search(file.begin(), file.end(), noteOn.begin(), noteOn.end());
    ASSERT_NE(at, file.end());
    *(at + 1) = 62;
    const OpenedSet opened = DecodePatternSet(file);
    EXPECT_FALSE(opened.NotKept.empty());
    EXPECT_FALSE(opened.Set.Chain.size() > 0);
    EXPECT_TRUE(opened.Set.Patterns[0].Steps[0].Plays);
}

}  // namespace
}  // namespace mt
