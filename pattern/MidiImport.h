#pragma once

#include <optional>

#include "pattern/PatternData.h"
#include "pattern/SmfReader.h"

namespace mt {

// The grid's spelling of a MIDI note number: sharps where they reach, natural notes as
// themselves; only note 8 needs a flat ("A" "b" in octave 0). Nothing for notes below 8, which
// no choice reaches.
std::optional<StepSettings> SpellNote(int note);
// The first velocity item whose value lies nearest `velocity` (so "64" is item 0, not 6).
int NearestVelocityItem(int velocity);
// The first duration item whose milliseconds lie nearest `ms`.
int NearestDurationItem(double ms);

// Takes over a MIDI file that this program did not write: its first tempo (120 BPM if it has
// none, kept to 10 to 512, to 1/100 BPM), a measure of 3/4 if its first time signature says so
// and 4/4 otherwise, and the first Note On on channel 1 at each sixteenth of the first measure
// (to the nearest sixteenth) with its pitch, its velocity and its length at that tempo, each to
// the nearest choice. NotKept lists what did not fit, with counts.
OpenedPattern ImportMidi(const SmfFile& smf);

}  // namespace mt
