#pragma once

#include <string>
#include <vector>

#include "pattern/PatternFormat.h"

namespace mt::test {

struct NamedPattern {
    std::string Name;
    PatternData Pattern;
};

inline StepSettings Step(bool plays, int letter, int octave, int accidental, int velocity,
                         int duration) {
    StepSettings step;
    step.Plays = plays;
    step.NoteLetter = letter;
    step.Octave = octave;
    step.Accidental = accidental;
    step.Velocity = velocity;
    step.Duration = duration;
    return step;
}

// Patterns that between them reach every end of every list, both measures and both ends of the
// tempo range.
inline std::vector<NamedPattern> SamplePatterns() {
    std::vector<NamedPattern> samples;

    samples.push_back({"StartValues", PatternData{}});

    PatternData allOff;
    for (int i = 0; i < kStepCount; ++i) {
        allOff.Steps[i] = Step(false, i % 7, 9 - i % 10, i % 3, 10 - i % 11, 22 - i);
    }
    allOff.Bpm = 200;
    samples.push_back({"AllStepsOffWithSettings", allOff});

    PatternData threeFour;
    threeFour.Measure = 3;
    threeFour.Bpm = 133;
    for (int i = 0; i < kStepCount; ++i) {
        // Steps 12 to 15 lie outside a 3/4 measure; their settings are kept all the same.
        threeFour.Steps[i] =
            Step(i % 2 == 0 || i >= 12, i % 7, 3 + i % 4, i % 3, 1 + i % 10, 1 + i);
    }
    samples.push_back({"ThreeFourKeepsHiddenSteps", threeFour});

    PatternData extremes;
    extremes.Bpm = 10;
    extremes.Steps[0] = Step(true, 0, 0, 0, 0, 0);
    extremes.Steps[1] = Step(true, 6, 9, 2, 10, 22);
    extremes.Steps[2] = Step(true, 5, 0, 2, 1, 1);  // A flat in octave 0, the lowest note
    extremes.Steps[3] = Step(true, 4, 9, 1, 6, 8);  // G sharp 9, above MIDI's highest note
    extremes.Steps[4] = Step(true, 4, 9, 0, 9, 21);
    extremes.Steps[15] = Step(true, 0, 4, 1, 5, 7);
    samples.push_back({"ExtremesOfEveryList", extremes});

    PatternData fast;
    fast.Bpm = 512;
    for (int i = 0; i < kStepCount; ++i) {
        // Five seconds per note: every note overlaps the next ones, several of the same pitch.
        fast.Steps[i] = Step(true, i % 2, 4, 0, 10, 22);
    }
    samples.push_back({"FastestWithLongNotes", fast});

    PatternData fractional;
    fractional.Bpm = 97.5f;
    fractional.Steps[7] = Step(true, 2, 5, 1, 3, 12);
    samples.push_back({"FractionalTempo", fractional});

    PatternData oddTempo;
    oddTempo.Bpm = 123.456f;
    oddTempo.Measure = 3;
    oddTempo.Steps[11] = Step(true, 4, 9, 1, 10, 0);
    samples.push_back({"OddTempoLastStepOfThreeFour", oddTempo});

    return samples;
}

}  // namespace mt::test
