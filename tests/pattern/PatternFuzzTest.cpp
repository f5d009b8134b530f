#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pattern/PatternFormat.h"
#include "pattern/PatternFormatError.h"
#include "tests/pattern/PatternSamples.h"
#include "tests/pattern/SmfBytes.h"

namespace mt {
namespace {

using test::Bytes;

// Files of ours and a foreign one of format 1, so that mutations reach the settings event, the
// notes and the merging of tracks.
std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    for (const auto& sample : test::SamplePatterns()) {
        seeds.push_back(EncodePatternFile(sample.Pattern));
    }
    const Bytes conductor = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58,
                             0x04, 0x03, 0x02, 0x18, 0x08, 0x00, 0xFF, 0x2F, 0x00};
    const Bytes notes = {0x00, 0x90, 0x3C, 0x40, 0x30, 0x3E, 0x50, 0x10, 0x80, 0x3C,
                         0x00, 0x00, 0x91, 0x40, 0x40, 0x00, 0xF0, 0x03, 0x7E, 0x7F,
                         0xF7, 0x60, 0x3E, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    seeds.push_back(
        test::Join({test::SmfHeader(1, 2, 96), test::SmfTrack(conductor), test::SmfTrack(notes)}));
    return seeds;
}

Bytes Mutate(Bytes bytes, std::mt19937& random) {
    auto pick = [&](std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Mostly one change, so that many files stay readable and the deeper paths are reached.
    const int changes = pick(4) == 0 ? 2 + static_cast<int>(pick(3)) : 1;
    for (int i = 0; i < changes; ++i) {
        const std::size_t at = pick(bytes.size() + 1);
        switch (pick(7)) {
            case 0:
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             static_cast<std::uint8_t>(random()));
                break;
            case 1:
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(bytes.size(), at + 1 + pick(8))));
                break;
            case 2:
                if (at < bytes.size()) {
                    bytes[at] = static_cast<std::uint8_t>(random());
                }
                break;
            case 3:
                // A data byte stays a data byte: the events keep their shape, their values change.
                if (at < bytes.size()) {
                    bytes[at] = static_cast<std::uint8_t>(random() & 0x7F);
                }
                break;
            case 4:
                bytes.resize(at);
                break;
            case 5:
                // Lengths and counts are where a reader is most easily lied to.
                if (at < bytes.size()) {
                    bytes[at] = static_cast<std::uint8_t>(pick(2) ? 0xFF : 0x7F);
                }
                break;
            default: {
                const std::size_t from = pick(bytes.size() + 1);
                const Bytes slice(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(
                                                      std::min(bytes.size(), from + pick(40))));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), slice.begin(),
                             slice.end());
                break;
            }
        }
    }
    return bytes;
}

// Half of the mutated one-track files get their track length set to what the track holds, so that
// the events inside are reached rather than refused for the length alone.
void MendTrackLength(Bytes& bytes) {
    const Bytes trackId = {'M', 'T', 'r', 'k'};
    if (bytes.size() < 22 || !std::equal(trackId.begin(), trackId.end(), bytes.begin() + 14)) {
        return;
    }
    const auto length = static_cast<std::uint32_t>(bytes.size() - 22);
    for (int i = 0; i < 4; ++i) {
        bytes[18 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
}

// What "a valid pattern" means: every choice in its list, a measure the grid has, a tempo the
// box holds, and a pattern that saves and opens again as itself.
std::string ProblemWith(const OpenedPattern& opened) {
    const PatternData& p = opened.Pattern;
    if (p.Measure != 3 && p.Measure != 4) {
        return "measure " + std::to_string(p.Measure);
    }
    if (!(p.Bpm >= kMinBpm && p.Bpm <= kMaxBpm)) {
        return "tempo " + std::to_string(p.Bpm);
    }
    for (const StepSettings& s : p.Steps) {
        if (s.NoteLetter < 0 || s.NoteLetter >= static_cast<int>(kLetterItems.size()) ||
            s.Octave < 0 || s.Octave >= static_cast<int>(kOctaveItems.size()) || s.Accidental < 0 ||
            s.Accidental >= static_cast<int>(kAccidentalItems.size()) || s.Velocity < 0 ||
            s.Velocity >= static_cast<int>(kVelocityItems.size()) || s.Duration < 0 ||
            s.Duration >= static_cast<int>(kDurationItems.size()) || s.LedLit) {
            return "a step outside the lists";
        }
    }
    const OpenedPattern again = DecodePatternFile(EncodePatternFile(p));
    if (!SameKeptSettings(again.Pattern, p) || !again.NotKept.empty()) {
        return "does not save and open as itself";
    }
    return "";
}

TEST(PatternFuzzTest, AnyBytesAreRefusedWithAReasonOrGiveAValidPattern) {
    const std::vector<Bytes> seeds = Seeds();
    std::mt19937 random(20261217);
    constexpr int kInputs = 20000;
    int opened = 0;
    for (int i = 0; i < kInputs; ++i) {
        Bytes bytes;
        if (random() % 20 == 0) {
            bytes.resize(random() % 200);
            for (auto& byte : bytes) {
                byte = static_cast<std::uint8_t>(random());
            }
        } else {
            bytes = Mutate(seeds[random() % seeds.size()], random);
            if (random() % 2 == 0) {
                MendTrackLength(bytes);
            }
        }
        try {
            const OpenedPattern result = DecodePatternFile(bytes);
            ASSERT_EQ(ProblemWith(result), "") << "input " << i;
            ++opened;
        } catch (const PatternFormatError& error) {
            ASSERT_STRNE(error.what(), "") << "input " << i;
        }
        // Anything else thrown fails the test: every refusal must carry a reason for the user.
    }
    // Both outcomes must be common, or the inputs test only one path of the reader.
    EXPECT_GT(opened, kInputs / 20);
    EXPECT_LT(opened, kInputs * 9 / 10);
}

}  // namespace
}  // namespace mt
