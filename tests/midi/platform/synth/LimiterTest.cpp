#include "midi/platform/synth/Limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

// The limiter alone, on signals of the test's own: a sine whose level the test sets, so that
// every output sample can be set against the input's.
namespace mt {
namespace {

constexpr double kRate = 48000.0;
constexpr double kHz = 441.0;  // about 109 frames a cycle

struct Stretch {
    double seconds;
    float level;
};

// A sine at kHz through stretches of the given levels, each starting at a zero crossing, so that
// the input itself has no jump where the level changes.
std::vector<float> Sine(const std::vector<Stretch>& stretches, std::vector<std::size_t>* edges) {
    std::vector<float> signal;
    const double cycle = kRate / kHz;
    for (const Stretch& stretch : stretches) {
        const auto cycles = std::max(1.0, std::round(stretch.seconds * kHz));
        const auto frames = static_cast<std::size_t>(std::round(cycles * cycle));
        if (edges != nullptr) {
            edges->push_back(signal.size());
        }
        for (std::size_t i = 0; i < frames; ++i) {
            const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / cycle;
            signal.push_back(stretch.level * static_cast<float>(std::sin(phase)));
        }
    }
    return signal;
}

// The signal through the limiter, in periods of 256 frames as a driver hands them; both channels
// alike (the right one checked against the left).
std::vector<float> Limit(const std::vector<float>& input) {
    Limiter limiter(kRate);
    std::vector<float> left = input;
    std::vector<float> right = input;
    for (std::size_t at = 0; at < left.size(); at += 256) {
        const int frames = static_cast<int>(std::min<std::size_t>(256, left.size() - at));
        limiter.Process(left.data() + at, right.data() + at, frames);
    }
    EXPECT_EQ(left, right) << "the channels were limited apart";
    return left;
}

// The output's gain over one cycle of the sine from frame `from`: its peak against the input's.
double GainAt(const std::vector<float>& in, const std::vector<float>& out, std::size_t from) {
    const auto cycle = static_cast<std::size_t>(kRate / kHz) + 1;
    float peakIn = 0.0f;
    float peakOut = 0.0f;
    for (std::size_t i = from; i < from + cycle && i < in.size(); ++i) {
        peakIn = std::max(peakIn, std::fabs(in[i]));
        peakOut = std::max(peakOut, std::fabs(out[i]));
    }
    return peakOut / peakIn;
}

TEST(Limiter, AQuietSignalPassesUnchanged) {
    // -6 dBFS, well under the ceiling, for a second.
    const std::vector<float> input = Sine({{1.0, 0.5f}}, nullptr);
    EXPECT_EQ(Limit(input), input);
}

TEST(Limiter, ALoudBurstIsHeldUnderTheCeilingWithoutClicks) {
    std::vector<std::size_t> edges;
    // A quiet note, then a chord three times full scale for 200 ms, then the quiet note again.
    const std::vector<float> input = Sine({{0.1, 0.3f}, {0.2, 3.0f}, {0.1, 0.3f}}, &edges);
    const std::vector<float> output = Limit(input);
    const std::size_t burst = edges[1];
    const std::size_t after = edges[2];

    // Before the burst nothing changes; from it on nothing goes over the ceiling.
    EXPECT_TRUE(
        std::equal(input.begin(), input.begin() + static_cast<long>(burst), output.begin()));
    float peak = 0.0f;
    for (const float sample : output) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_LE(peak, Limiter::kCeiling + 1e-6f);

    // No click: no output step is steeper than the input's own at that sample (a gain that
    // jumped would add a step of its own), beyond what the gain's smooth rise adds.
    double worstExtra = 0.0;
    for (std::size_t i = 1; i < input.size(); ++i) {
        const double extra =
            std::fabs(output[i] - output[i - 1]) - std::fabs(input[i] - input[i - 1]);
        worstExtra = std::max(worstExtra, extra);
    }
    EXPECT_LT(worstExtra, 1e-3) << "a step in the output that the input does not have";

    // Held, not clipped: after the burst's first cycle the sine keeps its shape at one gain,
    // near ceiling / level (a clipper would flatten every peak, 50 % off the sine half-way up).
    // Between two peaks the gain rises a little, as the release lets it (3 % in a cycle).
    const double held = GainAt(input, output, burst + 2 * 109);
    EXPECT_NEAR(held, Limiter::kCeiling / 3.0, 0.01);
    for (std::size_t i = burst + 2 * 109; i < after; ++i) {
        ASSERT_NEAR(output[i], input[i] * held, 0.04 * Limiter::kCeiling) << "frame " << i;
    }
}

TEST(Limiter, TheLevelComesBackSmoothlyAfterTheBurst) {
    std::vector<std::size_t> edges;
    const std::vector<float> input = Sine({{0.2, 3.0f}, {1.0, 0.3f}}, &edges);
    const std::vector<float> output = Limit(input);
    const std::size_t after = edges[1];
    const auto at = [&](double seconds) {
        return GainAt(input, output, after + static_cast<std::size_t>(seconds * kRate));
    };
    // Not at once (that would be a jump in level), but within half a second, rising all along.
    EXPECT_LT(at(0.01), 0.5);
    double last = 0.0;
    for (const double seconds : {0.01, 0.05, 0.1, 0.2, 0.3, 0.5, 0.8}) {
        const double gain = at(seconds);
        EXPECT_GE(gain, last) << "the level fell again at " << seconds << " s";
        last = gain;
    }
    EXPECT_GT(at(0.5), 0.98);
    EXPECT_NEAR(at(0.8), 1.0, 0.005);
}

}  // namespace
}  // namespace mt
