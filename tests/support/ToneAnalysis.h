#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

namespace mt::test {

// Power of one frequency in a block of samples (Goertzel's algorithm over a Hann window, which
// keeps a strong partial from leaking into frequencies a semitone away).
inline double TonePower(std::span<const float> samples, double frequency, double sampleRate) {
    const double n = static_cast<double>(samples.size());
    const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / sampleRate);
    double s1 = 0.0;
    double s2 = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double window =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (n - 1.0));
        const double s0 = window * samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// How far the power at frequency stands above the strongest of its neighbours one and two
// semitones away on either side. A note played at that pitch gives a large ratio; the same note
// off by a semitone or two gives a ratio below 1. The octave is left out on purpose: a piano's
// strongest partial is often the second.
inline double ToneOverNeighbours(std::span<const float> samples, double frequency,
                                 double sampleRate) {
    double neighbours = 0.0;
    for (const int semitones : {-2, -1, 1, 2}) {
        const double neighbour = frequency * std::pow(2.0, semitones / 12.0);
        neighbours = std::max(neighbours, TonePower(samples, neighbour, sampleRate));
    }
    return TonePower(samples, frequency, sampleRate) / std::max(neighbours, 1e-30);
}

// Root mean square of a block of samples.
inline double Rms(std::span<const float> samples) {
    double sum = 0.0;
    for (const float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Frequency of MIDI note number note in equal temperament (A4 = note 69 = 440 Hz).
inline double NoteFrequency(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

}  // namespace mt::test
