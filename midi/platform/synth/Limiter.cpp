#include "midi/platform/synth/Limiter.h"

#include <algorithm>
#include <cmath>

namespace mt {

Limiter::Limiter(double sampleRate)
    : release_(static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate)))) {}

void Limiter::Process(float* left, float* right, int frames) {
    for (int i = 0; i < frames; ++i) {
        const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        gain_ += (1.0f - gain_) * release_;
        if (peak * gain_ > kCeiling) {
            gain_ = kCeiling / peak;
        }
        left[i] *= gain_;
        right[i] *= gain_;
    }
}

}  // namespace mt
