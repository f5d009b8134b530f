#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sequencer/StepPattern.h"
#include "sequencer/Tempo.h"

namespace mt {

// What a pattern file keeps: every step's six settings, the measure and the tempo. The LEDs
// belong to the playing engine and are not kept.
struct PatternData {
    std::array<StepSettings, kStepCount> Steps{};
    // 4 for 4/4, 3 for 3/4.
    std::uint8_t Measure = 4;
    float Bpm = kDefaultBpm;
    // How the program plays the notes now, which is how the file's notes are written; not kept
    // as a setting of the pattern (the switch is the program's).
    NoteLengths Lengths = NoteLengths::AtTicks;
    // In kSwingItems: part of the pattern, kept in the file.
    int Swing = 0;
    // The MIDI channel (0 to 15) the notes are written on: like Lengths the program's setting,
    // not the pattern's; a file read gives the channel of its notes.
    std::uint8_t Channel = 0;
};

// A file opened: the pattern and, for a file this program did not write, the things it held that
// the pattern cannot (each a short phrase such as "2 notes on other channels than channel 1").
struct OpenedPattern {
    PatternData Pattern;
    std::vector<std::string> NotKept;
};

// The note length in ticks that a duration of `ms` milliseconds has at `bpm`, with `division`
// ticks per quarter note: rounded to the nearest tick, at least 1.
inline std::uint64_t TicksForMs(double ms, double bpm, std::uint16_t division) {
    const double ticks = std::round(ms * bpm * division / 60'000.0);
    return ticks < 1.0 ? 1 : static_cast<std::uint64_t>(ticks);
}

}  // namespace mt
