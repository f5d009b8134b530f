#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pattern/PatternData.h"
#include "pattern/SmfReader.h"

// The pieces of our pattern file that the file of a whole set is built from as well: our
// sequencer-specific events and a pattern's notes. For the pattern files' own code only.
namespace mt::format_parts {

// Our kinds of event: the byte after our name. Kind 1 (the one pattern of the older files) is
// always the first of our events.
inline constexpr std::uint8_t kSettingsKind = 1;
inline constexpr std::uint8_t kGrooveKind = 2;
inline constexpr std::uint8_t kSetKind = 3;
inline constexpr std::uint8_t kSlotKind = 4;

// The kind-1 event's payload (ID, name, kind, measure, tempo, the steps), and the pattern read
// back from one; a damaged or unknown one throws PatternFormatError.
std::vector<std::uint8_t> SettingsEvent(const PatternData& pattern);
PatternData ReadSettingsEvent(std::span<const std::uint8_t> payload);

// A 32-bit number, most significant byte first; a number as a variable-length quantity (seven
// bits a byte, most significant first, the high bit set on all but the last).
void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t value);
void PutVlq(std::vector<std::uint8_t>& out, std::uint64_t value);

// ID, name and kind: how each of our events begins.
std::vector<std::uint8_t> OurEventHead(std::uint8_t kind);

// One note of a measure as the pattern plays it, looped on its own: ticks from the measure's
// start at 480 a quarter note.
struct MeasureNote {
    std::uint64_t Start;
    std::uint64_t End;
    int Step;
    std::uint8_t Note;
    std::uint8_t Velocity;
};
std::vector<MeasureNote> MeasureNotes(const PatternData& pattern);

// Every one of our events in the file, in its order. Throws PatternFormatError for one that
// has no kind.
struct OurEvent {
    std::uint8_t Kind;
    std::span<const std::uint8_t> Payload;
    // What follows the kind byte.
    std::span<const std::uint8_t> Body;
};
std::vector<OurEvent> OurEvents(const SmfFile& smf);

// The two files hold the same music (tempo, time signature, where which notes start).
bool SameNotes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// Every choice in its list, a measure of 3 or 4, the tempo in range.
bool ValidPattern(const PatternData& pattern);
// The pattern has a swing, or a step a probability or a ratchet: our groove event is written.
bool PatternHasGroove(const PatternData& pattern);
// The channel the file's notes are on (its first Note On's; 0 without notes).
std::uint8_t NotesChannel(const SmfFile& smf);

}  // namespace mt::format_parts
