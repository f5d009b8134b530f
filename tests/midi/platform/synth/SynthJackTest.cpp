#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "midi/CompositeMidiPlatform.h"
#include "midi/Midi.h"
#include "midi/platform/synth/SynthMidiPlatform.h"
#include "tests/midi/platform/synth/JackAudioRecorder.h"
#include "tests/support/FakeMidiPlatform.h"
#include "tests/support/JackTestServer.h"
#include "tests/support/RequireAll.h"
#include "tests/support/ToneAnalysis.h"

// The built-in synthesizer end to end: notes go through the device set as the engine sends them,
// the synthesizer plays them into a JACK server of the test's own, and a JACK client of the test
// records what comes out.
namespace mt {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSynthLeft = "MidiTronkel synth:left";

class SynthThroughJack : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!server_.Running()) {
            CANNOT_RUN() << "No JACK server: " << server_.Reason();
        }
        SynthMidiPlatformOptions options;
        if (SynthMidiPlatform(Listing(options)).Soundfont().empty()) {
            CANNOT_RUN() << "No General MIDI soundfont installed (Debian: timgm6mb-soundfont)";
        }
        recorder_ = std::make_unique<test::JackAudioRecorder>(4.0);
        ASSERT_TRUE(recorder_->Ok()) << recorder_->Failure();

        // Only JACK: on a desktop PulseAudio would take the sound where the test cannot hear it.
        options.audio.drivers = {"jack"};
        jackOnly_ = options;
        auto ports = std::make_unique<test::FakeMidiPlatform>();
        ports->AddDevice("Midi Through Port-0");
        std::vector<std::unique_ptr<MidiPlatform>> parts;
        auto synth = std::make_unique<SynthMidiPlatform>(options);
        synth_ = synth.get();
        parts.push_back(std::move(synth));
        parts.push_back(std::move(ports));
        platform_ = std::make_unique<CompositeMidiPlatform>(std::move(parts));
        out_ = std::make_unique<TMidiOutput>(*platform_);
        ASSERT_EQ(out_->Devices().Count(), 2);
        ASSERT_EQ(out_->Devices()[0].Name, "Built-in GM synth");
    }

    void OpenAndListen() {
        // Opened during the load, the synthesizer's audio output comes only once it is loaded.
        ASSERT_TRUE(synth_->WaitForLoad());
        out_->OpenDevice(0);
        ASSERT_TRUE(recorder_->Connect(kSynthLeft)) << "no port " << kSynthLeft;
        // Without reverb and chorus a note's sound stops dead at All Sound Off, so every onset
        // starts from true silence.
        out_->SendShort(0, 0xB0, 91, 0);
        out_->SendShort(0, 0xB0, 93, 0);
    }

    void TearDown() override {
        if (out_ && out_->DeviceHandle(0) != 0) {
            out_->CloseDevice(0);
        }
    }

    // Waits until the recording holds this many frames: the sound's own clock, which a busy
    // machine's sleeps do not follow. The limit only bounds a failing test.
    bool RecordedUpTo(std::size_t frames) const {
        const auto limit = std::chrono::steady_clock::now() + 20s;
        while (recorder_->Frames() < frames && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(2ms);
        }
        return recorder_->Frames() >= frames;
    }

    static SynthMidiPlatformOptions Listing(SynthMidiPlatformOptions options) {
        options.preload = false;
        return options;
    }

    // Declared first: it goes last, after every client of it.
    test::JackTestServer server_;
    std::unique_ptr<test::JackAudioRecorder> recorder_;
    std::unique_ptr<CompositeMidiPlatform> platform_;
    std::unique_ptr<TMidiOutput> out_;
    SynthMidiPlatform* synth_ = nullptr;  // a part of platform_
    SynthMidiPlatformOptions jackOnly_;
};

TEST_F(SynthThroughJack, PlaysTwoNotesAtTheirPitch) {
    struct Played {
        int note;
        std::size_t frame;  // where the recording stood when the Note On was sent
    };
    std::vector<Played> played;
    OpenAndListen();
    recorder_->Start();
    const std::size_t rate = recorder_->SampleRate();
    for (const int note : {60, 67}) {
        played.push_back({note, recorder_->Frames()});
        out_->SendShort(0, 0x90, static_cast<std::uint8_t>(note), 100);
        // Each note half a second of the recording long, whatever the machine's load does to
        // the sending thread: the windows below lie before its Note Off.
        ASSERT_TRUE(RecordedUpTo(played.back().frame + rate / 2)) << "the recording stalled";
        out_->SendShort(0, 0x80, static_cast<std::uint8_t>(note), 127);
    }
    recorder_->Stop();

    const std::vector<float> sound = recorder_->Samples();
    for (const Played& p : played) {
        // Windows of 0.2 s (fine enough to part semitones) between 0.05 s and 0.45 s after the
        // send: past the attack, before the Note Off. The best window counts, so that one
        // overrun of the dummy driver on a busy machine does not spoil the check; a wrong pitch
        // is wrong in every window.
        const double pitch = test::NoteFrequency(p.note);
        double best = 0.0;
        double level = 0.0;
        for (std::size_t start = rate / 20; start + rate / 5 <= rate * 45 / 100;
             start += rate / 20) {
            const std::size_t begin = p.frame + start;
            ASSERT_LE(begin + rate / 5, sound.size()) << "recorded too little";
            const std::span<const float> window(sound.data() + begin, rate / 5);
            best =
                std::max(best, test::ToneOverNeighbours(window, pitch, static_cast<double>(rate)));
            level = std::max(level, test::Rms(window));
        }
        std::cout << "Note " << p.note << " through JACK: power at " << pitch << " Hz is " << best
                  << " times its neighbours'\n";
        EXPECT_GT(level, 1e-3) << p.note;
        EXPECT_GT(best, 10.0) << p.note;
    }
}

// A note sent while the soundfont still loads is held, and sounds once the load is done: late,
// not lost.
TEST_F(SynthThroughJack, ANoteSentDuringTheLoadSoundsOnceTheLoadIsDone) {
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    SynthMidiPlatformOptions options = jackOnly_;
    options.load = [gate](const std::filesystem::path& soundfont) {
        gate.wait_for(60s);  // only bounds a failing test
        return std::make_unique<GmSynth>(soundfont);
    };
    SynthMidiPlatform synth(options);
    MidiOutHandle handle = 0;
    ASSERT_EQ(synth.OutOpen(handle, 0), kMidiOk);
    for (const std::uint32_t message : {0x005BB0u, 0x005DB0u, 0x644390u}) {  // dry, G4 on
        EXPECT_EQ(synth.OutShortMsg(handle, message, kDueNow), kMidiOk);
    }
    EXPECT_EQ(synth.AudioDriver(), "");
    release.set_value();
    ASSERT_TRUE(synth.WaitForLoad());
    EXPECT_EQ(synth.AudioDriver(), "jack");
    ASSERT_TRUE(recorder_->Connect(kSynthLeft)) << "no port " << kSynthLeft;
    recorder_->Start();
    ASSERT_TRUE(RecordedUpTo(recorder_->SampleRate() * 2 / 5)) << "the recording stalled";
    recorder_->Stop();
    EXPECT_EQ(synth.OutShortMsg(handle, 0x7F4380, kDueNow), kMidiOk);
    EXPECT_EQ(synth.OutClose(handle), kMidiOk);

    const std::vector<float> sound = recorder_->Samples();
    const std::size_t rate = recorder_->SampleRate();
    double best = 0.0;
    for (std::size_t start = 0; start + rate / 5 <= sound.size(); start += rate / 20) {
        const std::span<const float> window(sound.data() + start, rate / 5);
        best = std::max(best, test::ToneOverNeighbours(window, test::NoteFrequency(67),
                                                       static_cast<double>(rate)));
    }
    std::cout << "Held note through JACK: power at G4 is " << best << " times its neighbours'\n";
    EXPECT_GT(best, 10.0) << "the held note did not sound";
}

}  // namespace
}  // namespace mt
