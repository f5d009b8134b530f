#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <span>
#include <thread>
#include <vector>

namespace mt::test {

// Where notes begin in a recording: each time the signal rises above threshold after at least
// quietFrames frames below it, the frame where it first rose above a tenth of the threshold on
// the way up. Short percussive notes with the reverb off give one onset each.
inline std::vector<std::size_t> FindOnsets(std::span<const float> samples, float threshold,
                                           std::size_t quietFrames) {
    std::vector<std::size_t> onsets;
    std::size_t lastLoud = 0;
    bool any = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) <= threshold) {
            continue;
        }
        if (!any || i - lastLoud > quietFrames) {
            std::size_t start = i;
            while (start > 0 && i - start < quietFrames &&
                   std::fabs(samples[start - 1]) > threshold / 10) {
                --start;
            }
            onsets.push_back(start);
        }
        any = true;
        lastLoud = i;
    }
    return onsets;
}

// The straight line through the onsets after the first (a fitted grid), and how far the first
// and the worst of the others lie from it, in frames: a first note that comes late lies after it.
struct GridFit {
    double first = 0.0;
    double worstOther = 0.0;
};

inline GridFit FitGridAfterTheFirst(const std::vector<std::size_t>& onsets) {
    const std::size_t n = onsets.size() - 1;
    double meanK = 0.0;
    double meanO = 0.0;
    for (std::size_t k = 1; k <= n; ++k) {
        meanK += static_cast<double>(k);
        meanO += static_cast<double>(onsets[k]);
    }
    meanK /= static_cast<double>(n);
    meanO /= static_cast<double>(n);
    double covariance = 0.0;
    double variance = 0.0;
    for (std::size_t k = 1; k <= n; ++k) {
        covariance += (static_cast<double>(k) - meanK) * (static_cast<double>(onsets[k]) - meanO);
        variance += (static_cast<double>(k) - meanK) * (static_cast<double>(k) - meanK);
    }
    const double slope = covariance / variance;
    const auto offLine = [&](std::size_t k) {
        return static_cast<double>(onsets[k]) - (meanO + slope * (static_cast<double>(k) - meanK));
    };
    GridFit fit;
    fit.first = offLine(0);
    for (std::size_t k = 1; k <= n; ++k) {
        fit.worstOther = std::max(fit.worstOther, std::fabs(offLine(k)));
    }
    return fit;
}

// Polls condition until it holds or timeout has passed; the timeout only bounds a failing test.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace mt::test
