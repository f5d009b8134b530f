// The built-in synthesizer on Windows (under Wine): FluidSynth built for Windows with its own
// drivers, the soundfont beside the program, the synthesizer listed first, and notes sent as the
// ticks send them rendered through fluidsynth's file driver and found again by their onsets.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "midi/Midi.h"
#include "midi/platform/DefaultMidiPlatform.h"
#include "midi/platform/synth/SynthMidiPlatform.h"
#include "tests/midi/platform/synth/Onsets.h"

namespace mt {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kRate = 48000;

std::filesystem::path ProgramFolder() {
    wchar_t name[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, name, MAX_PATH);
    return std::filesystem::path(name).parent_path();
}

std::uint32_t Pack(int status, int data1, int data2) {
    return static_cast<std::uint32_t>(status | (data1 << 8) | (data2 << 16));
}

DueTime Now() {
    return std::chrono::duration_cast<DueTime>(std::chrono::steady_clock::now().time_since_epoch());
}

// A folder of the test's own, whose name has a space and letters beyond ASCII, as a user's may.
class TempFolder {
  public:
    TempFolder() {
        wchar_t temp[MAX_PATH] = {};
        ::GetTempPathW(MAX_PATH, temp);
        path_ = std::filesystem::path(temp) /
                (L"synth tr\u00f8mme " + std::to_wstring(::GetCurrentProcessId()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

TEST(WindowsSynth, TheSoundfontIsTheOneBesideTheProgram) {
    const auto soundfonts = DefaultSoundfonts();
    ASSERT_EQ(soundfonts.size(), 1u);
    EXPECT_EQ(soundfonts[0], ProgramFolder() / "TimGM6mb.sf2");
    ASSERT_TRUE(std::filesystem::is_regular_file(soundfonts[0]))
        << "the build puts the soundfont beside this test, as the installer beside the program";
}

// As on Linux the synthesizer is device 0, before Windows' own outputs, so that the default
// device makes sound on a machine with nothing else.
TEST(WindowsSynth, TheSynthIsListedFirst) {
    const auto platform = CreateDefaultMidiPlatform();
    const TMidiOutput out(*platform);
    ASSERT_GE(out.Devices().Count(), 1);
    EXPECT_EQ(out.Devices()[0].Name, "Built-in GM synth");
    int synths = 0;
    for (std::int32_t i = 0; i < out.Devices().Count(); ++i) {
        synths += out.Devices()[i].Name == "Built-in GM synth" ? 1 : 0;
    }
    EXPECT_EQ(synths, 1);
}

// Where no audio output opens, the open fails and says which Windows outputs it tried.
TEST(WindowsSynth, TheWindowsDriversAreTheOnesTried) {
    const SynthMidiPlatformOptions options;
    EXPECT_EQ(options.audio.drivers, (std::vector<std::string>{"wasapi", "dsound", "waveout"}));
}

// Claves every 120 ms, sent at their due times as the ticks send them, through the device as the
// program opens it, rendered by fluidsynth's file driver (it opens everywhere, and it plays in
// real time, one period after the other): every note is there, each on its own.
TEST(WindowsSynth, NotesSentAtTheirTimesSoundInTheRenderedFile) {
    TempFolder folder;
    SynthMidiPlatformOptions options;
    options.audio.drivers = {"file"};
    options.audio.filePath = folder.Path() / L"rendered \u00e9.raw";
    {
        SynthMidiPlatform synth(options);
        ASSERT_FALSE(synth.Soundfont().empty()) << "no soundfont beside the test";
        ASSERT_TRUE(synth.WaitForLoad());
        MidiOutHandle handle = 0;
        ASSERT_EQ(synth.OutOpen(handle, 0), kMidiOk);
        EXPECT_EQ(synth.AudioDriver(), "file");
        // Without reverb and chorus every short note ends in silence before the next.
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0xB9, 91, 0), kDueNow), kMidiOk);
        EXPECT_EQ(synth.OutShortMsg(handle, Pack(0xB9, 93, 0), kDueNow), kMidiOk);
        constexpr int kNotes = 12;
        const DueTime play = Now() + 200ms;
        for (int i = 0; i < kNotes; ++i) {
            const DueTime due = play + i * 120ms;
            std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(due)));
            EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x99, 75, 100), due), kMidiOk);
            EXPECT_EQ(synth.OutShortMsg(handle, Pack(0x89, 75, 0), due + 50ms), kMidiOk);
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(synth.OutClose(handle), kMidiOk);
    }

    // Without libsndfile the file driver writes raw 16-bit stereo frames.
    std::ifstream in(options.audio.filePath, std::ios::binary);
    ASSERT_TRUE(in) << "no rendered file";
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> left;
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at])) |
            static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at + 1]) << 8));
        left.push_back(static_cast<float>(sample) / 32768.0f);
    }
    ASSERT_GT(left.size(), kRate) << "less than a second rendered";
    const auto onsets = test::FindOnsets(left, 0.1f, kRate * 60 / 1000);
    ASSERT_EQ(onsets.size(), 12u) << "notes lost or doubled";
    for (std::size_t i = 1; i < onsets.size(); ++i) {
        const double spacingMs = 1000.0 * static_cast<double>(onsets[i] - onsets[i - 1]) / kRate;
        // Each note as its own: a lost one doubles a spacing, a doubled one halves it. The file
        // driver applies each message at the period it arrives in, so a spacing may be a period
        // (10 ms) off.
        EXPECT_GT(spacingMs, 90.0) << "note " << i;
        EXPECT_LT(spacingMs, 150.0) << "note " << i;
    }
}

}  // namespace
}  // namespace mt
