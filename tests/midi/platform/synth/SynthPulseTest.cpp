// The built-in synthesizer through PulseAudio (which PipeWire also serves on a desktop): a server
// of the test's own with a null sink, whose monitor the test records.
#include <gtest/gtest.h>

#include <time.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "midi/platform/synth/SynthMidiPlatform.h"
#include "tests/midi/platform/synth/Onsets.h"
#include "tests/midi/platform/synth/PulseTestServer.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRate = 48000;

DueTime MonotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::uint32_t Pack(int status, int data1, int data2) {
    return static_cast<std::uint32_t>(status | (data1 << 8) | (data2 << 16));
}

TEST(SynthThroughPulseAudio, EveryNoteSoundsAndStopLeavesSilence) {
    test::PulseTestServer server;
    ASSERT_TRUE(server.Running()) << server.Reason();
    SynthMidiPlatformOptions options;
    options.audio.drivers = {"pulseaudio"};
    SynthMidiPlatform synth(options);
    synth.OutChosen(0);  // as the program's choice tells it
    ASSERT_FALSE(synth.Soundfont().empty())
        << "No General MIDI soundfont installed (Debian: timgm6mb-soundfont)";
    ASSERT_TRUE(synth.WaitForLoad());
    ASSERT_TRUE(server.StartRecording());
    MidiOutHandle handle = 0;
    ASSERT_EQ(synth.OutOpen(handle, 0), kMidiOk);
    EXPECT_EQ(synth.AudioDriver(), "pulseaudio");
    // Without reverb and chorus every short note ends in silence before the next.
    for (const int channel : {0, 9}) {
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0xB0 | channel, 91, 0), kDueNow), kMidiOk);
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0xB0 | channel, 93, 0), kDueNow), kMidiOk);
    }

    // PulseAudio takes a while to start a new stream's playback (up to two seconds on a null
    // sink): the chosen synthesizer's stream runs from the load on, so in the program it has
    // long started when the user presses Play. Here one note shows when it plays.
    const auto heard = [&] {
        const std::vector<float> sound = server.Recorded();
        return std::any_of(sound.begin(), sound.end(),
                           [](float s) { return std::fabs(s) > 0.02f; });
    };
    EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x99, 75, 100), kDueNow), kMidiOk);
    ASSERT_TRUE(test::WaitFor(heard, 20s)) << "the synthesizer never sounded";
    const std::size_t warmedUp = server.RecordedFrames();
    ASSERT_TRUE(test::WaitFor([&] { return server.RecordedFrames() > warmedUp + kRate / 2; }, 20s));
    const std::size_t start = server.RecordedFrames();

    // Claves (a short click on the drum channel), sent as a tick would: each at its due time.
    constexpr int kNotes = 16;
    constexpr auto kSpacing = 150ms;
    const DueTime play = MonotonicNow() + 200ms;
    for (int i = 0; i < kNotes; ++i) {
        const DueTime due = play + i * kSpacing;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(due)));
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x99, 75, 100), due), kMidiOk);
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x89, 75, 0), due + 50ms), kMidiOk);
    }
    // A chord held, then let go as Stop does: every voice must end.
    const DueTime chord = play + kNotes * kSpacing + 100ms;
    for (const int note : {60, 64, 67}) {
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x90, note, 100), chord), kMidiOk);
    }
    std::this_thread::sleep_for(400ms);
    for (const int note : {60, 64, 67}) {
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x80, note, 0), kDueNow), kMidiOk);
    }
    const std::size_t stopped = server.RecordedFrames();
    // Two seconds for the release after Stop, as recorded.
    ASSERT_TRUE(test::WaitFor([&] { return server.RecordedFrames() > stopped + 2 * kRate; }, 20s))
        << "the recording stalled";
    const std::vector<float> sound = server.StopRecording();
    EXPECT_EQ(synth.OutClose(handle), kMidiOk);

    // The claves: the part of the recording before the chord.
    const auto onsets =
        test::FindOnsets(std::span<const float>(sound).subspan(std::min(start, sound.size())), 0.1f,
                         kRate * 60 / 1000);
    ASSERT_GE(onsets.size(), static_cast<std::size_t>(kNotes)) << "a note was lost";
    const std::size_t chordAt = onsets[kNotes];
    std::vector<std::size_t> claves(onsets.begin(), onsets.begin() + kNotes);
    for (std::size_t i = 1; i < claves.size(); ++i) {
        const double spacingMs = 1000.0 * static_cast<double>(claves[i] - claves[i - 1]) / kRate;
        // Only that each note came as its own: a lost note doubles a spacing, a doubled one
        // halves it. How exact they are is the benchmark's business.
        EXPECT_GT(spacingMs, 100.0) << "note " << i;
        EXPECT_LT(spacingMs, 200.0) << "note " << i;
    }
    EXPECT_GT(stopped, start + chordAt) << "the chord sounded only after Stop";
    // After Stop and the release: silence to the end of the recording.
    const std::span<const float> tail(sound.data() + sound.size() - kRate / 2, kRate / 2);
    float peak = 0.0f;
    for (const float sample : tail) {
        peak = std::max(peak, std::fabs(sample));
    }
    EXPECT_LT(peak, 1e-4f) << "a voice still sounds after Stop";
}

// The chosen synthesizer's stream is kept however long nothing sounds: it stands still while
// idle (corked, at no cost) and plays on at the next note, or at Play's hint just before it.
// A stream made anew plays only after 1.5 to 1.8 s on this sink, so a note after a long silence
// came that late before; now it sounds on the grid of the notes after it.
TEST(SynthThroughPulseAudio, AfterTheStreamStoodStillTheFirstNoteIsOnTheGridOfTheOthers) {
    test::PulseTestServer server;
    ASSERT_TRUE(server.Running()) << server.Reason();
    SynthMidiPlatformOptions options;
    options.audio.drivers = {"pulseaudio"};
    options.audio.idleAfterSilence = 200ms;
    SynthMidiPlatform synth(options);
    synth.OutChosen(0);
    ASSERT_FALSE(synth.Soundfont().empty())
        << "No General MIDI soundfont installed (Debian: timgm6mb-soundfont)";
    ASSERT_TRUE(synth.WaitForLoad());
    ASSERT_TRUE(server.StartRecording());
    MidiOutHandle handle = 0;
    ASSERT_EQ(synth.OutOpen(handle, 0), kMidiOk);
    EXPECT_EQ(synth.AudioDriver(), "pulseaudio");
    EXPECT_EQ(synth.OutShortMsg(handle, Pack(0xB9, 91, 0), kDueNow), kMidiOk);
    EXPECT_EQ(synth.OutShortMsg(handle, Pack(0xB9, 93, 0), kDueNow), kMidiOk);

    struct Round {
        const char* what;
        bool playHint;  // the window tells the choice again at Play, right before the first note
    };
    for (const Round round :
         {Round{"woken by the note itself", false}, Round{"woken by Play, then the note", true}}) {
        SCOPED_TRACE(round.what);
        // Rung out and idle: the stream stands still (each round's notes ring out first).
        const unsigned long idleBefore = synth.StreamIdleTimes();
        ASSERT_TRUE(test::WaitFor([&] { return synth.StreamIdleTimes() > idleBefore; }, 30s))
            << "the stream never stood still while idle";
        const std::size_t from = server.RecordedFrames();

        constexpr int kNotes = 8;
        constexpr auto kSpacing = 150ms;
        const DueTime play = MonotonicNow();
        if (round.playHint) {
            synth.OutChosen(0);
        }
        for (int i = 0; i < kNotes; ++i) {
            const DueTime due = play + i * kSpacing;
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(due)));
            EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x99, 75, 100), due), kMidiOk);
            EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x89, 75, 0), due + 50ms), kMidiOk);
        }
        // The last note and a little silence recorded (the recording only runs while the sink
        // plays, so it is waited for by its own frames).
        const auto played = [&] {
            const std::vector<float> sound = server.Recorded();
            const auto onsets = test::FindOnsets(
                std::span<const float>(sound).subspan(std::min(from, sound.size())), 0.1f,
                kRate * 60 / 1000);
            return onsets.size() >= kNotes && sound.size() > from + onsets.back() + kRate / 4;
        };
        ASSERT_TRUE(test::WaitFor(played, 20s)) << "a note never sounded";
        const std::vector<float> sound = server.Recorded();
        const auto onsets =
            test::FindOnsets(std::span<const float>(sound).subspan(from), 0.1f, kRate * 60 / 1000);
        ASSERT_EQ(onsets.size(), static_cast<std::size_t>(kNotes)) << "a note was lost or doubled";
        const test::GridFit fit = test::FitGridAfterTheFirst(onsets);
        const double ms = 1000.0 / kRate;
        std::cout << round.what << ": the first note after the idle lies " << fit.first * ms
                  << " ms off the grid of the others (they at most " << fit.worstOther * ms
                  << " ms)\n";
        // On the grid as the others are, within a synthesizer block and a period, or on a machine
        // so busy that the others stray too, within twice the worst of them; a new stream's note
        // came a second and more late.
        EXPECT_LT(std::fabs(fit.first * ms), std::max(12.0, 2.0 * fit.worstOther * ms));
    }
    server.StopRecording();
    EXPECT_EQ(synth.OutClose(handle), kMidiOk);
}

}  // namespace
}  // namespace mt
