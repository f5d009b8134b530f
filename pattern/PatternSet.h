#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pattern/PatternData.h"
#include "sequencer/PatternSwitching.h"

namespace mt {

// The eight patterns "1" to "8", the one selected and the chain, as the file and a session keep
// them. Everything a pattern holds is its own; the tempo and the note lengths are the program's
// and are the same in every slot.
struct PatternSet {
    std::array<PatternData, kPatternSlots> Patterns{};
    int Selected = 0;
    std::vector<int> Chain;

    // Any pattern but the first holds something, another is selected, or there is a chain:
    // otherwise the set is its first pattern alone, kept exactly as a file of one pattern.
    bool BeyondFirst() const;
    // The set with slot 0 as pattern and nothing else.
    static PatternSet Of(const PatternData& pattern);
};

// The pattern as a new slot has it (no step ticked, 4/4) at the tempo and note lengths given.
PatternData EmptyPattern(float bpm, NoteLengths lengths);
// The slot holds nothing but what EmptyPattern gives.
bool IsEmptyPattern(const PatternData& pattern);
// Equal in everything the set keeps.
bool SameSet(const PatternSet& a, const PatternSet& b);

// A set opened: the patterns, and what a file of another program held that they cannot.
struct OpenedSet {
    PatternSet Set;
    std::vector<std::string> NotKept;
};

// A set of the first pattern alone is EncodePatternFile's file, byte for byte. Any other: after
// our kind-1 event (the selected pattern, which older programs read) an event of the set (the
// selected slot and the chain) and one for each other pattern that holds something; the notes
// are the song as it plays, the chain's measures one after another, or without a chain the
// selected pattern's measure. Throws std::invalid_argument as EncodePatternFile does.
std::vector<std::uint8_t> EncodePatternSet(const PatternSet& set);
// A file of one pattern opens as pattern 1; a file of a set comes back exactly. Throws
// PatternFormatError with the reason, as DecodePatternFile does.
OpenedSet DecodePatternSet(std::span<const std::uint8_t> bytes);

}  // namespace mt
