#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace mt {

// One event of a Standard MIDI File, at its absolute tick.
struct SmfEvent {
    std::uint64_t Tick = 0;
    // Position of its track among the file's track chunks, 0-based.
    std::uint32_t Track = 0;
    // A channel status (0x80 to 0xEF, running status already resolved), 0xFF for a meta event,
    // 0xF0 or 0xF7 for a system exclusive event.
    std::uint8_t Status = 0;
    // The meta event's type; 0 for other events.
    std::uint8_t MetaType = 0;
    // The data bytes of a channel message; Data2 is 0 for one-byte messages.
    std::uint8_t Data1 = 0;
    std::uint8_t Data2 = 0;
    // A meta or system exclusive event's data: a view into the bytes given to ReadSmf, valid as
    // long as they are.
    std::span<const std::uint8_t> Payload;

    std::uint8_t Channel() const { return Status & 0x0F; }
    std::uint8_t Kind() const { return Status & 0xF0; }
    bool IsNoteOn() const { return Kind() == 0x90 && Data2 != 0; }
    // A Note Off, or a Note On with velocity 0, which ends a note just the same.
    bool IsNoteOff() const { return Kind() == 0x80 || (Kind() == 0x90 && Data2 == 0); }
};

struct SmfFile {
    std::uint16_t Format = 0;
    // Ticks per quarter note; SMPTE time division is refused while reading.
    std::uint16_t Division = 0;
    std::uint32_t TrackCount = 0;
    // Every track's events merged by tick; events at the same tick keep the order of the
    // tracks and, within a track, the file's order.
    std::vector<SmfEvent> Events;
    // The tick at which the last track ends (its End of Track, or its last event without one).
    std::uint64_t EndTick = 0;
};

// Reads a Standard MIDI File of format 0 or 1. Throws PatternFormatError with the reason for a
// file that is not a MIDI file, is cut short, claims lengths beyond its end, holds a damaged
// event, is of format 2 or counts time in SMPTE frames. It never reads past `bytes` and sizes
// nothing from a length before checking it against the bytes left.
SmfFile ReadSmf(std::span<const std::uint8_t> bytes);

}  // namespace mt
