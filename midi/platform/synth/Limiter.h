#pragma once

namespace mt {

// Keeps many loud notes together below full scale. It acts on both channels alike, so the stereo
// picture stays; it reduces the gain at once on a peak above the ceiling, and lets it rise again
// smoothly, so a single note at a normal level passes untouched and chords are not distorted by
// clipping. One thread processes at a time (the one that renders).
class Limiter {
  public:
    // What the limiter lets through at most: 1 dB below full scale.
    static constexpr float kCeiling = 0.891f;
    // How fast the gain comes back once the peak has passed (the time constant).
    static constexpr double kReleaseSeconds = 0.1;

    explicit Limiter(double sampleRate);

    // Limits frames frames of the two channels in place.
    void Process(float* left, float* right, int frames);
    // The gain the last frame was scaled by: 1 while nothing has needed limiting.
    float Gain() const { return gain_; }

  private:
    float release_;
    float gain_ = 1.0f;
};

}  // namespace mt
