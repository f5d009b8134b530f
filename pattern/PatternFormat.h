#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pattern/PatternData.h"

namespace mt {

// Equal in everything a file keeps (the LEDs are ignored).
bool SameKeptSettings(const PatternData& a, const PatternData& b);

// Larger files are refused before they are read: a one-measure pattern needs well under 1 KiB,
// and the bound keeps a hostile file from costing memory.
inline constexpr std::size_t kMaxPatternFileBytes = 1024 * 1024;
// Ticks per quarter note of the files we write; a sixteenth is a quarter of it.
inline constexpr std::uint16_t kPatternFileDivision = 480;

// A Standard MIDI File of format 0 at 480 ticks per quarter note: tempo and time signature, our
// own sequencer-specific event with every setting as chosen (and, for a pattern with a groove, our
// groove's event), and one measure of the ticked steps as notes on pattern.Channel, as the program
// plays them under pattern.Lengths: each note as long as it sounds (whole steps, or its exact
// duration), a note that the same pitch starts again ended there; swung, every ratchet a note of
// its own, and every step with a probability as if it played.
// Throws std::invalid_argument for a pattern whose choices lie outside their lists or whose
// tempo lies outside 10 to 512 BPM.
std::vector<std::uint8_t> EncodePatternFile(const PatternData& pattern);

// The groove of the pattern in slot `slot` of a set (0: the file's one pattern): our event of
// the second kind, with its swing and every step's probability and ratchet, appended to a track
// at delta 0. EncodePatternFile writes it only for a pattern with a groove.
void AppendGrooveEvent(std::vector<std::uint8_t>& track, const PatternData& pattern,
                       std::uint8_t slot);
// That event read from its payload (from the manufacturer ID on), and applied to its slot's
// pattern. Throws PatternFormatError ("damaged") for a payload that is not one.
struct GrooveEvent {
    std::uint8_t Slot = 0;
    int Swing = 0;
    // Per step: the probability's item and the ratchet.
    std::array<std::pair<int, int>, kStepCount> Steps{};
};
GrooveEvent ReadGrooveEvent(std::span<const std::uint8_t> payload);
void ApplyGroove(const GrooveEvent& groove, PatternData& pattern);
// Both: the payload's groove to slots[its slot]; a slot beyond the patterns given is left alone.
void ApplyGrooveEvent(std::span<const std::uint8_t> payload, std::span<PatternData> slots);

// A file written by EncodePatternFile comes back exactly; any other MIDI file of format 0 or 1
// is taken over as far as the grid can hold it. Throws PatternFormatError with the reason for
// anything that cannot be opened; the caller's pattern is never touched.
OpenedPattern DecodePatternFile(std::span<const std::uint8_t> bytes);

}  // namespace mt
