// The groove in a pattern file: kept in our event of its own, the notes written as the program
// plays them, and a straight pattern's file byte for byte what it always was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "pattern/PatternFormat.h"
#include "pattern/PatternFormatError.h"
#include "pattern/SmfReader.h"
#include "tests/pattern/PatternSamples.h"

namespace mt {
namespace {

using ::testing::HasSubstr;

std::uint64_t Fnv(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

TEST(GrooveFile, AStraightPatternIsWrittenAsBeforeTheGrooveExisted) {
    // Sizes and FNV-1a hashes of the sample files as the program wrote them before.
    const struct {
        const char* name;
        bool exact;
        std::size_t size;
        std::uint64_t hash;
    } before[] = {
        {"StartValues", false, 160u, 0x4f15fa7569188ac0ull},
        {"AllStepsOffWithSettings", false, 160u, 0xb4958c1f9ffcb6c6ull},
        {"ThreeFourKeepsHiddenSteps", false, 212u, 0xee5ababc8f954da0ull},
        {"ExtremesOfEveryList", false, 208u, 0x6cccf91570aba51aull},
        {"FastestWithLongNotes", false, 287u, 0x67ed2daaee2cfb28ull},
        {"FractionalTempo", false, 170u, 0x6d8d3233f327e97aull},
        {"OddTempoLastStepOfThreeFour", false, 169u, 0x97bcb8233c74b659ull},
        {"StartValues", true, 160u, 0x4f15fa7569188ac0ull},
        {"AllStepsOffWithSettings", true, 160u, 0xb4958c1f9ffcb6c6ull},
        {"ThreeFourKeepsHiddenSteps", true, 214u, 0xc29b99eb541ed151ull},
        {"ExtremesOfEveryList", true, 208u, 0x72f35efcdb910345ull},
        {"FastestWithLongNotes", true, 287u, 0x67ed2daaee2cfb28ull},
        {"FractionalTempo", true, 170u, 0x778f7535f00cd5faull},
        {"OddTempoLastStepOfThreeFour", true, 169u, 0xf31a12d295a3bbe2ull},
    };
    const auto samples = test::SamplePatterns();
    for (const auto& b : before) {
        SCOPED_TRACE(::testing::Message() << b.name << (b.exact ? " exact" : " at ticks"));
        const auto sample = std::find_if(samples.begin(), samples.end(),
                                         [&](const auto& s) { return s.Name == b.name; });
        ASSERT_NE(sample, samples.end());
        PatternData pattern = sample->Pattern;
        pattern.Lengths = b.exact ? NoteLengths::Exact : NoteLengths::AtTicks;
        const auto bytes = EncodePatternFile(pattern);
        EXPECT_EQ(bytes.size(), b.size);
        EXPECT_EQ(Fnv(bytes), b.hash);
    }
}

// Note Ons and Offs as (tick, status, note).
std::vector<std::tuple<std::uint64_t, int, int>> NotesIn(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::tuple<std::uint64_t, int, int>> notes;
    for (const SmfEvent& event : ReadSmf(bytes).Events) {
        if (event.IsNoteOn() || event.IsNoteOff()) {
            notes.emplace_back(event.Tick, event.Status, event.Data1);
        }
    }
    return notes;
}

TEST(GrooveFile, TheNotesAreWrittenAsPlayedSwungOnTheChannelEveryRatchetANote) {
    PatternData pattern;
    pattern.Swing = 4;    // 66 %: the second sixteenth 158 ticks into the 240-tick pair
    pattern.Channel = 9;  // channel 10
    pattern.Steps[0].Plays = true;
    pattern.Steps[0].Ratchet = 2;
    pattern.Steps[0].Duration = 1;  // 50 ms at 120 BPM: a step
    pattern.Steps[1].Plays = true;
    pattern.Steps[1].Octave = 5;
    pattern.Steps[1].Duration = 1;
    pattern.Steps[1].Probability = 3;  // 25 %: written as if it played
    const auto notes = NotesIn(EncodePatternFile(pattern));
    // Step 0 swung lasts 158 ticks: its two notes 79 apart, the first ended by the second.
    const std::vector<std::tuple<std::uint64_t, int, int>> expected = {
        {0, 0x99, 60},   {79, 0x89, 60},  {79, 0x99, 60},
        {158, 0x99, 72}, {199, 0x89, 60}, {278, 0x89, 72},
    };
    EXPECT_EQ(notes, expected);
}

TEST(GrooveFile, SwingProbabilityAndRatchetsComeBackAndTheChannelOfTheNotes) {
    PatternData pattern;
    pattern.Swing = 6;
    pattern.Channel = 15;
    for (int step = 0; step < kStepCount; ++step) {
        pattern.Steps[step].Plays = step % 3 != 0;
        pattern.Steps[step].Probability = step % 4;
        pattern.Steps[step].Ratchet = 1 + step % 4;
    }
    for (const NoteLengths lengths : {NoteLengths::AtTicks, NoteLengths::Exact}) {
        pattern.Lengths = lengths;
        const OpenedPattern opened = DecodePatternFile(EncodePatternFile(pattern));
        EXPECT_TRUE(opened.NotKept.empty());
        EXPECT_TRUE(SameKeptSettings(opened.Pattern, pattern));
        EXPECT_EQ(opened.Pattern.Swing, 6);
        EXPECT_EQ(opened.Pattern.Steps[3].Ratchet, 4);
        EXPECT_EQ(opened.Pattern.Steps[3].Probability, 3);
        EXPECT_EQ(opened.Pattern.Channel, 15);
    }
    // A groove differs from the straight pattern in what is kept.
    PatternData straight = pattern;
    straight.Steps[5].Ratchet = 1;
    EXPECT_FALSE(SameKeptSettings(straight, pattern));
}

TEST(GrooveFile, ADamagedGrooveEventOrAnUnknownKindIsRefused) {
    PatternData pattern;
    pattern.Steps[2].Ratchet = 3;
    const auto good = EncodePatternFile(pattern);
    // Our second event: FF 7F 2F 7D "MidiTronkel" 02 ...
    const std::vector<std::uint8_t> head = {0xFF, 0x7F, 47, 0x7D, 'M', 'i', 'd', 'i', 'T', 'r'};
    const auto at = std::search(good.begin(), good.end(), head.begin(), head.end());
    ASSERT_NE(at, good.end());
    const auto kind = static_cast<std::size_t>(at - good.begin()) + 3 + 12;
    ASSERT_EQ(good[kind], 2);
    const struct {
        std::size_t offset;
        std::uint8_t value;
        const char* reason;
    } cases[] = {
        {kind + 2, 7, "damaged"},              // a swing beyond the list
        {kind + 3 + 2 * 2, 4, "damaged"},      // a probability beyond the list
        {kind + 3 + 2 * 2 + 1, 5, "damaged"},  // ratchet 5
        {kind + 3 + 2 * 2 + 1, 0, "damaged"},  // ratchet 0
        {kind, 9, "a newer MidiTronkel may be able to open it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        auto bytes = good;
        bytes[c.offset] = c.value;
        try {
            DecodePatternFile(bytes);
            ADD_FAILURE() << "opened";
        } catch (const PatternFormatError& error) {
            EXPECT_THAT(error.what(), HasSubstr(c.reason));
        }
    }
}

TEST(GrooveFile, AGrooveEventGoesToThePatternOfItsSlot) {
    PatternData pattern;
    pattern.Swing = 3;
    pattern.Steps[7].Ratchet = 4;
    std::vector<std::uint8_t> track;
    AppendGrooveEvent(track, pattern, 5);
    // Delta 0, FF 7F, its length, then the payload.
    ASSERT_EQ(track.size(), 4u + track[3]);
    const std::span<const std::uint8_t> payload(track.data() + 4, track[3]);
    std::array<PatternData, 8> set{};
    ApplyGrooveEvent(payload, set);
    for (std::size_t slot = 0; slot < set.size(); ++slot) {
        EXPECT_EQ(set[slot].Swing, slot == 5 ? 3 : 0) << slot;
        EXPECT_EQ(set[slot].Steps[7].Ratchet, slot == 5 ? 4 : 1) << slot;
    }
    // Without the slot among the patterns given, nothing changes.
    std::array<PatternData, 1> one{};
    ApplyGrooveEvent(payload, one);
    EXPECT_EQ(one[0].Swing, 0);
}

}  // namespace
}  // namespace mt
