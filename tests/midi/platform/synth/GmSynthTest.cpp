#include "midi/platform/synth/GmSynth.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <vector>

#include "midi/platform/synth/SynthMidiPlatform.h"
#include "tests/support/RequireAll.h"
#include "tests/support/ToneAnalysis.h"

// The synthesizer itself, rendered offline: the same loading and message path the device uses,
// without an audio driver, so the tests hear exactly what the speakers would get.
namespace mt {
namespace {

constexpr double kRate = GmSynth::kSampleRate;

std::uint32_t Pack(int status, int data1, int data2 = 0) {
    return static_cast<std::uint32_t>(status | (data1 << 8) | (data2 << 16));
}

// The soundfont the program would use on this machine.
std::filesystem::path InstalledSoundfont() {
    SynthMidiPlatformOptions options;
    options.preload = false;
    return SynthMidiPlatform(options).Soundfont();
}

class GmSynthRender : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto soundfont = InstalledSoundfont();
        if (soundfont.empty()) {
            CANNOT_RUN() << "No General MIDI soundfont installed (Debian: timgm6mb-soundfont)";
        }
        synth_ = std::make_unique<GmSynth>(soundfont);
    }

    // Renders the next seconds of sound, left and right summed.
    std::vector<float> Render(double seconds) {
        const auto frames = static_cast<std::size_t>(seconds * kRate);
        std::vector<float> left(frames);
        std::vector<float> right(frames);
        synth_->Render(left, right);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] += right[i];
        }
        return left;
    }

    // Renders the next seconds of sound and returns the highest sample of either channel.
    float RenderPeak(double seconds) {
        const auto frames = static_cast<std::size_t>(seconds * kRate);
        std::vector<float> left(frames);
        std::vector<float> right(frames);
        synth_->Render(left, right);
        float peak = 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
        }
        return peak;
    }

    std::unique_ptr<GmSynth> synth_;
};

double Dbfs(float peak) {
    return 20.0 * std::log10(peak);
}

TEST_F(GmSynthRender, NoteOnSoundsAtItsFundamental) {
    ASSERT_TRUE(synth_->Play(Pack(0x90, 60, 100)));
    const std::vector<float> sound = Render(0.3);
    // Past the attack, 0.2 s: frequencies a semitone apart are well resolved.
    const std::span<const float> steady(sound.begin() + 4800, sound.end());
    const double ratio = test::ToneOverNeighbours(steady, 261.63, kRate);
    std::cout << "Note 60: power at 261.6 Hz is " << ratio << " times its neighbours'\n";
    EXPECT_GT(ratio, 20.0);
}

// A musician expects the level of a General MIDI module: a single piano note well up on the meter.
TEST_F(GmSynthRender, PianoMiddleCPeaksNearMinus12Dbfs) {
    ASSERT_TRUE(synth_->Play(Pack(0x90, 60, 100)));
    const double level = Dbfs(RenderPeak(1.0));
    std::cout << "Piano C4 at velocity 100 peaks at " << level << " dBFS\n";
    EXPECT_NEAR(level, -12.0, 3.0);
}

// Sixteen loud notes at once over five octaves, on the piano and on an organ that holds its
// level: never above full scale, yet still loud (the limiter holds them back, it does not mute).
TEST_F(GmSynthRender, SixteenLoudNotesNeverClip) {
    for (const int program : {0, 19}) {
        synth_->Play(Pack(0xB0, 120, 0));
        synth_->Play(Pack(0xC0, program));
        for (int i = 0; i < 16; ++i) {
            ASSERT_TRUE(synth_->Play(Pack(0x90, 36 + 4 * i, 127)));
        }
        const double level = Dbfs(RenderPeak(2.0));
        std::cout << "Program " << program << ", sixteen notes at velocity 127 peak at " << level
                  << " dBFS\n";
        EXPECT_LT(level, 0.0) << "program " << program;
        EXPECT_GT(level, -6.0) << "program " << program;
        for (int i = 0; i < 16; ++i) {
            synth_->Play(Pack(0x80, 36 + 4 * i, 0));
        }
    }
}

// A chord that the limiter held back does not leave the next single note quieter for long.
TEST_F(GmSynthRender, LevelComesBackAfterALoudChord) {
    for (int i = 0; i < 16; ++i) {
        synth_->Play(Pack(0x90, 36 + 4 * i, 127));
    }
    RenderPeak(0.5);
    synth_->Play(Pack(0xB0, 120, 0));
    RenderPeak(1.0);
    ASSERT_TRUE(synth_->Play(Pack(0x90, 60, 100)));
    EXPECT_NEAR(Dbfs(RenderPeak(1.0)), -12.0, 3.0);
}

struct ReleaseCase {
    const char* what;
    std::uint32_t release;
    friend void PrintTo(const ReleaseCase& c, std::ostream* out) { *out << c.what; }
};

class GmSynthRelease : public GmSynthRender, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(GmSynthRelease, DecaysToSilence) {
    ASSERT_TRUE(synth_->Play(Pack(0x90, 60, 100)));
    const double playing = test::Rms(Render(0.3));
    ASSERT_TRUE(synth_->Play(GetParam().release));
    const std::vector<float> after = Render(2.0);
    const std::span<const float> early(after.begin(), after.begin() + 4800);
    const std::span<const float> late(after.end() - 4800, after.end());
    EXPECT_GT(playing, 1e-3);
    // The release is a decay, not a click, and at the end only the noise floor of floats is left.
    EXPECT_GT(test::Rms(early), 0.0);
    EXPECT_LT(test::Rms(late), playing * 1e-3);
}

INSTANTIATE_TEST_SUITE_P(Messages, GmSynthRelease,
                         ::testing::Values(ReleaseCase{"NoteOff", Pack(0x80, 60, 127)},
                                           ReleaseCase{"NoteOnVelocity0", Pack(0x90, 60, 0)}),
                         [](const auto& info) { return info.param.what; });

// Messages other than Note On and Off reach the synthesizer too: each case plays messages and
// says which pitch must then sound, or none.
struct DecodeCase {
    const char* what;
    std::vector<std::uint32_t> messages;
    double pitch;  // 0: silence
    friend void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.what; }
};

class GmSynthDecode : public GmSynthRender, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(GmSynthDecode, PlaysWhatTheMessagesSay) {
    for (const std::uint32_t message : GetParam().messages) {
        synth_->Play(message);
    }
    const std::vector<float> sound = Render(0.3);
    const std::span<const float> steady(sound.begin() + 4800, sound.end());
    if (GetParam().pitch == 0.0) {
        // Silence is below -100 dBFS: the synthesizer's volume controller at 0 still leaves a
        // trace near -108 dBFS, some 95 dB below the note it holds back.
        EXPECT_LT(test::Rms(steady), 1e-5);
    } else {
        EXPECT_GT(test::Rms(steady), 1e-3);
        EXPECT_GT(test::ToneOverNeighbours(steady, GetParam().pitch, kRate), 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, GmSynthDecode,
    ::testing::Values(
        // 0x3000 is half-way up: one semitone with the default range of two. Data 1 holds the
        // low 7 bits; swapped bytes would bend almost two semitones down.
        DecodeCase{"PitchBendUp", {Pack(0xE0, 0x00, 0x60), Pack(0x90, 60, 100)}, 277.18},
        DecodeCase{
            "PitchBendCentreIsNoBend", {Pack(0xE0, 0x00, 0x40), Pack(0x90, 60, 100)}, 261.63},
        // GM program 79 (ocarina) is nearly a pure tone at its fundamental.
        DecodeCase{"ProgramChange", {Pack(0xC0, 79), Pack(0x90, 69, 100)}, 440.0},
        DecodeCase{"OtherChannel", {Pack(0x93, 64, 100), Pack(0x80, 64, 127)}, 329.63},
        DecodeCase{"VolumeControllerZero", {Pack(0xB0, 7, 0), Pack(0x90, 60, 100)}, 0.0},
        DecodeCase{"AllSoundOff", {Pack(0x90, 60, 100), Pack(0xB0, 120, 0)}, 0.0},
        DecodeCase{"SystemReset", {Pack(0x90, 60, 100), Pack(0xFF, 0)}, 0.0},
        DecodeCase{"PressureKeepsTheNote",
                   {Pack(0x90, 60, 100), Pack(0xA0, 60, 90), Pack(0xD0, 80)},
                   261.63},
        // Malformed messages play nothing.
        DecodeCase{"NoStatusByte", {Pack(0x3C, 100)}, 0.0},
        DecodeCase{"DataByteAbove127", {Pack(0x90, 60, 200)}, 0.0}),
    [](const auto& info) { return info.param.what; });

TEST_F(GmSynthRender, RefusesMalformedMessagesAndAcceptsTheRest) {
    EXPECT_FALSE(synth_->Play(Pack(0x3C, 100)));
    EXPECT_FALSE(synth_->Play(Pack(0x90, 0x80, 1)));
    EXPECT_FALSE(synth_->Play(Pack(0xB0, 7, 0x80)));
    // Bits 24-31 are not part of a short message.
    EXPECT_TRUE(synth_->Play(Pack(0x90, 60, 100) | 0xFF000000u));
    // System real-time messages have no effect on a synthesizer but are not errors.
    EXPECT_TRUE(synth_->Play(Pack(0xF8, 0)));
    EXPECT_TRUE(synth_->Play(Pack(0xFE, 0)));
    // Note Off for a key that is not sounding.
    EXPECT_TRUE(synth_->Play(Pack(0x80, 90, 127)));
}

TEST(GmSynthLoad, RefusesAFileThatIsNoSoundfont) {
    const auto file = std::filesystem::path(::testing::TempDir()) /
                      ("not-a-soundfont-" + std::to_string(getpid()) + ".sf2");
    {
        std::FILE* out = std::fopen(file.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs("RIFF but not really\n", out);
        std::fclose(out);
    }
    EXPECT_THROW(GmSynth{file}, std::runtime_error);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace mt
