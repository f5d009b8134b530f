#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <iostream>
#include <thread>

#include "midi/CompositeMidiPlatform.h"
#include "midi/Midi.h"
#include "midi/platform/PortNames.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "midi/platform/synth/SynthMidiPlatform.h"
#include "tests/e2e/JackMidiReceiver.h"
#include "tests/midi/platform/synth/JackAudioRecorder.h"
#include "tests/midi/platform/synth/Onsets.h"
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

// The synthesizer's audio ports are the program's own JACK client's.
constexpr const char* kSynthLeft = "MidiTronkel:left";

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
        recorder_ = std::make_unique<test::JackAudioRecorder>(20.0);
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

    // For a test with a synthesizer of its own: the fixture's plays from its load on, under the
    // same JACK client name, and would take the name the recorder listens to.
    void DropTheFixturesSynth() {
        out_.reset();
        platform_.reset();
        synth_ = nullptr;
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
    DropTheFixturesSynth();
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

DueTime MonotonicNow() {
    return std::chrono::nanoseconds(test::JackAudioRecorder::MonotonicNs());
}

// A synthesizer that is not the chosen device costs nothing: its stream (the JACK client and its
// ports) runs only while it is chosen, and goes once another device is chosen, after what it
// plays has rung out.
TEST_F(SynthThroughJack, TheStreamRunsOnlyWhileTheSynthesizerIsChosen) {
    ASSERT_TRUE(synth_->WaitForLoad());
    const auto streaming = [&] { return recorder_->HasPort(kSynthLeft); };
    const auto paused = [&] { return !recorder_->HasPort(kSynthLeft); };
    EXPECT_FALSE(streaming()) << "a stream before the synthesizer was chosen";

    platform_->OutChosen(1);  // the stored choice at start-up is another device
    platform_->OutChosen(0);  // the user chooses the synthesizer
    ASSERT_TRUE(test::WaitFor(streaming, 10s)) << "no stream once chosen";
    platform_->OutChosen(1);
    EXPECT_TRUE(test::WaitFor(paused, 10s)) << "the stream ran on with another device chosen";

    // A chord held while another device is chosen sounds on until it is let go.
    platform_->OutChosen(0);
    ASSERT_TRUE(test::WaitFor(streaming, 10s));
    OpenAndListen();
    recorder_->Start();
    for (const std::uint8_t note : {60, 64, 67}) {
        out_->SendShort(0, 0x90, note, 100);
    }
    platform_->OutChosen(1);
    const std::size_t rate = recorder_->SampleRate();
    ASSERT_TRUE(RecordedUpTo(rate)) << "the recording stalled";
    EXPECT_TRUE(streaming()) << "the stream paused under a sounding chord";
    for (const std::uint8_t note : {60, 64, 67}) {
        out_->SendShort(0, 0x80, note, 0);
    }
    EXPECT_TRUE(test::WaitFor(paused, 20s)) << "the stream ran on after the chord had rung out";
    recorder_->Stop();
}

// The synthesizer's audio ports, the MIDI ports and the input are one JACK client of the program
// (every client maps the server's shared memory), under the name a session gave the program.
TEST_F(SynthThroughJack, ItsPortsAreTheProgramsOneClientUnderTheSessionsName) {
    DropTheFixturesSynth();
    SetOwnClientName("MidiTronkel.nSYNTH");
    test::JackMidiReceiver receiver("receiver");
    {
        JackMidiPlatform midi;
        SynthMidiPlatform synth(jackOnly_);
        synth.OutChosen(0);
        ASSERT_TRUE(synth.WaitForLoad());
        ASSERT_TRUE(
            test::WaitFor([&] { return recorder_->HasPort("MidiTronkel.nSYNTH:left"); }, 10s))
            << "no stream under the session's name";
        EXPECT_TRUE(recorder_->HasPort("MidiTronkel.nSYNTH:right"));
        EXPECT_FALSE(recorder_->HasPort("MidiTronkel synth:left"));
        MidiOutHandle out = 0;
        for (std::uint32_t id = 0; id < midi.OutGetNumDevs(); ++id) {
            std::string name;
            if (midi.OutGetPortName(id, name) == kMidiOk && name == receiver.PortName()) {
                ASSERT_EQ(midi.OutOpen(out, id), kMidiOk);
            }
        }
        ASSERT_NE(out, 0u);
        ASSERT_EQ(midi.OutShortMsg(out, 0x00643C90, kDueNow), kMidiOk);
        receiver.WaitFor(1, 10s);
        // One client: its MIDI output beside the audio ports, and no other of ours.
        EXPECT_TRUE(recorder_->HasPort("MidiTronkel.nSYNTH:Output"));
        EXPECT_EQ(recorder_->ClientsNamedLike("MidiTronkel"),
                  std::vector<std::string>{"MidiTronkel.nSYNTH"});
        EXPECT_EQ(midi.OutClose(out), kMidiOk);
    }
    SetOwnClientName(std::string(kOwnClientName));
}

// A session gives the program another name while the synthesizer is chosen: its audio ports
// move to the client under the new name, as the MIDI ports do (it is one client), and it plays
// from there; nothing of ours stays under the old name.
TEST_F(SynthThroughJack, ItsPortsFollowTheNameASessionGivesLater) {
    DropTheFixturesSynth();
    SetOwnClientName("MidiTronkel.nONE");
    test::JackMidiReceiver receiver("receiver");
    {
        JackMidiPlatform midi;
        SynthMidiPlatform synth(jackOnly_);
        synth.OutChosen(0);
        ASSERT_TRUE(synth.WaitForLoad());
        ASSERT_TRUE(test::WaitFor([&] { return recorder_->HasPort("MidiTronkel.nONE:left"); }, 10s))
            << "no stream under the first session's name";
        ASSERT_GT(midi.OutGetNumDevs(), 0u);

        SetOwnClientName("MidiTronkel.nTWO");
        EXPECT_TRUE(test::WaitFor(
            [&] {
                return recorder_->HasPort("MidiTronkel.nTWO:left") &&
                       recorder_->HasPort("MidiTronkel.nTWO:right") &&
                       !recorder_->HasPort("MidiTronkel.nONE:left");
            },
            10s))
            << "the audio ports stayed under the old name";

        // The MIDI ports come to the same client.
        MidiOutHandle out = 0;
        for (std::uint32_t id = 0; id < midi.OutGetNumDevs(); ++id) {
            std::string name;
            if (midi.OutGetPortName(id, name) == kMidiOk && name == receiver.PortName()) {
                ASSERT_EQ(midi.OutOpen(out, id), kMidiOk);
            }
        }
        ASSERT_NE(out, 0u);
        ASSERT_EQ(midi.OutShortMsg(out, 0x00643C90, kDueNow), kMidiOk);
        receiver.WaitFor(1, 10s);
        EXPECT_TRUE(recorder_->HasPort("MidiTronkel.nTWO:Output"));
        EXPECT_EQ(recorder_->ClientsNamedLike("MidiTronkel"),
                  std::vector<std::string>{"MidiTronkel.nTWO"});

        // And the synthesizer sounds from its new ports.
        MidiOutHandle handle = 0;
        ASSERT_EQ(synth.OutOpen(handle, 0), kMidiOk);
        ASSERT_TRUE(recorder_->Connect("MidiTronkel.nTWO:left"));
        recorder_->ExpectSound(0.01f);
        recorder_->Start();
        EXPECT_EQ(synth.OutShortMsg(handle, 0x644390, kDueNow), kMidiOk);
        EXPECT_TRUE(test::WaitFor([&] { return recorder_->HeardAt().has_value(); }, 10s))
            << "no sound from the ports under the new name";
        recorder_->Stop();
        EXPECT_EQ(synth.OutClose(handle), kMidiOk);
        EXPECT_EQ(midi.OutClose(out), kMidiOk);
    }
    SetOwnClientName(std::string(kOwnClientName));
}

// The soundfont is in memory only while the synthesizer is chosen: with another device chosen it
// goes once the synthesizer has fallen silent, and the next choice loads it again and plays.
TEST_F(SynthThroughJack, TheSoundfontIsLoadedOnlyWhileTheSynthesizerIsChosen) {
    DropTheFixturesSynth();
    SynthMidiPlatformOptions options = jackOnly_;
    options.preload = false;
    SynthMidiPlatform synth(options);
    synth.OutChosen(1);  // the stored choice at start-up is another device
    EXPECT_FALSE(synth.Loaded());
    synth.OutChosen(0);
    ASSERT_TRUE(synth.WaitForLoad());
    const auto streaming = [&] { return recorder_->HasPort(kSynthLeft); };
    ASSERT_TRUE(test::WaitFor(streaming, 10s)) << "no stream once chosen";

    synth.OutChosen(1);
    // Loaded until it is freed, stream and all: the moment it says it is not, the ports are gone.
    // Watched closely, since the free itself takes only milliseconds.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (synth.Loaded() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100us);
    }
    ASSERT_FALSE(synth.Loaded()) << "the soundfont stayed loaded with another device chosen";
    EXPECT_FALSE(streaming()) << "the stream outlived the soundfont";

    synth.OutChosen(0);
    ASSERT_TRUE(synth.WaitForLoad());
    ASSERT_TRUE(test::WaitFor([&] { return recorder_->Connect(kSynthLeft); }, 10s));
    MidiOutHandle handle = 0;
    ASSERT_EQ(synth.OutOpen(handle, 0), kMidiOk);
    recorder_->ExpectSound(0.01f);
    recorder_->Start();
    EXPECT_EQ(synth.OutShortMsg(handle, 0x644390, kDueNow), kMidiOk);
    EXPECT_TRUE(test::WaitFor([&] { return recorder_->HeardAt().has_value(); }, 10s))
        << "no sound after the soundfont was loaded again";
    recorder_->Stop();
    EXPECT_EQ(synth.OutClose(handle), kMidiOk);
}

// The chosen synthesizer's stream pauses after a while of silence, and starts again when the
// choice is told again, as the window does at Play, before any note is sent.
TEST_F(SynthThroughJack, APausedStreamStartsAgainWhenPlayStarts) {
    DropTheFixturesSynth();
    SynthMidiPlatformOptions options = jackOnly_;
    options.audio.pauseAfterSilence = 500ms;
    SynthMidiPlatform synth(options);
    synth.OutChosen(0);
    ASSERT_TRUE(synth.WaitForLoad());
    const auto streaming = [&] { return recorder_->HasPort(kSynthLeft); };
    ASSERT_TRUE(test::WaitFor(streaming, 10s)) << "no stream once chosen";
    EXPECT_TRUE(test::WaitFor([&] { return !streaming(); }, 20s)) << "never paused in silence";
    // Play, and the first tick's note at once, while the stream is still being started: the
    // note waits in the queue (the tick does not wait) and sounds once the stream runs.
    synth.OutChosen(0);
    MidiOutHandle handle = 0;
    ASSERT_EQ(synth.OutOpen(handle, 0), kMidiOk);
    EXPECT_EQ(synth.OutShortMsg(handle, 0x644390, kDueNow), kMidiOk);  // G4, held
    // The port shows before its client is active, and only an active one's connects.
    ASSERT_TRUE(test::WaitFor([&] { return recorder_->Connect(kSynthLeft); }, 10s))
        << "Play did not start the stream again";
    recorder_->Start();
    ASSERT_TRUE(RecordedUpTo(recorder_->SampleRate() / 4)) << "the recording stalled";
    recorder_->Stop();
    const std::vector<float> sound = recorder_->Samples();
    EXPECT_TRUE(std::any_of(sound.begin(), sound.end(), [](float s) {
        return std::fabs(s) > 0.01f;
    })) << "the note sent while the stream started again was lost";
    EXPECT_EQ(synth.OutClose(handle), kMidiOk);
}

// The note that opens the device after Play comes on the grid of the notes after it: the audio
// stream has run since the soundfont was loaded (the synthesizer is the chosen device, as at the
// start of a fresh installation), so the open costs the note nothing, and every note is put on
// the frame of its due time. Before, the open started the audio output inside the tick and the
// first note came about 45 ms late.
TEST_F(SynthThroughJack, TheFirstNoteAfterPlayFallsOnTheGridOfTheOthers) {
    platform_->OutChosen(0);
    ASSERT_TRUE(synth_->WaitForLoad());
    // The stream runs before anything is opened.
    EXPECT_TRUE(test::WaitFor([&] { return recorder_->Connect(kSynthLeft); }, 10s))
        << "no audio output before the first open";
    recorder_->Start();
    ASSERT_TRUE(test::WaitFor([&] { return recorder_->Frames() > 0; }, 10s));
    const std::size_t rate = recorder_->SampleRate();

    // Claves on the drum channel, dry: short clicks whose onsets are easy to find. Sent as the
    // engine's ticks send them: the first at Play, which opens the device, each at its due time.
    constexpr int kNotes = 8;
    constexpr auto kSpacing = 250ms;
    const DueTime play = MonotonicNow();
    for (int i = 0; i < kNotes; ++i) {
        const DueTime due = play + i * kSpacing;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(due)));
        if (i == 0) {
            out_->SendShort(0, 0x99, 75, 100, due);  // opens the device
            out_->SendShort(0, 0xB9, 91, 0, due);
            out_->SendShort(0, 0xB9, 93, 0, due);
        } else {
            out_->SendShort(0, 0x99, 75, 100, due);
        }
        out_->SendShort(0, 0x89, 75, 0, due + 50ms);
    }
    const std::size_t end = recorder_->Frames() + rate / 2;
    ASSERT_TRUE(test::WaitFor([&] { return recorder_->Frames() > end; }, 20s));
    recorder_->Stop();

    const std::vector<float> sound = recorder_->Samples();
    const auto onsets = test::FindOnsets(sound, 0.02f, rate * 100 / 1000);
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(kNotes)) << "a note was lost or doubled";
    const test::GridFit fit = test::FitGridAfterTheFirst(onsets);
    const double ms = 1000.0 / static_cast<double>(rate);
    std::cout << "First note after Play, off the grid of the others: " << fit.first * ms
              << " ms (the others at most " << fit.worstOther * ms << " ms)\n";
    // On the grid as the others are: within a synthesizer block and a JACK period (the usual
    // is under a millisecond), or, on a machine so busy that the dummy server's own frame clock
    // wobbles, within twice the worst of the others. 45 ms late was the old fault.
    EXPECT_LT(std::fabs(fit.first * ms), std::max(10.0, 2.0 * fit.worstOther * ms));
}

// However long nothing sounds, the chosen synthesizer keeps its JACK client (which writes
// silence at the cost of the server's cycle), so the first note after a long silence falls on
// the grid of the notes after it, as the first after Play does; a stream made anew would cost
// that note the time a new client takes to join the server.
TEST_F(SynthThroughJack, AfterALongSilenceTheStreamIsKeptAndTheFirstNoteIsOnTheGrid) {
    platform_->OutChosen(0);
    ASSERT_TRUE(synth_->WaitForLoad());
    ASSERT_TRUE(test::WaitFor([&] { return recorder_->Connect(kSynthLeft); }, 10s));
    out_->OpenDevice(0);
    out_->SendShort(0, 0xB0, 91, 0);
    out_->SendShort(0, 0xB0, 93, 0);
    out_->SendShort(0, 0xB9, 91, 0);
    out_->SendShort(0, 0xB9, 93, 0);
    recorder_->Start();
    const std::size_t rate = recorder_->SampleRate();
    // A chord, let go, and then well past its tail and the idling threshold in silence.
    for (const std::uint8_t note : {60, 64, 67}) {
        out_->SendShort(0, 0x90, note, 100);
    }
    ASSERT_TRUE(RecordedUpTo(rate / 4)) << "the recording stalled";
    for (const std::uint8_t note : {60, 64, 67}) {
        out_->SendShort(0, 0x80, note, 0);
    }
    // Longer than the ten seconds after which the stream used to pause.
    const std::size_t quietFrom = recorder_->Frames() + 11 * rate;
    ASSERT_TRUE(RecordedUpTo(quietFrom)) << "the recording stalled";
    EXPECT_TRUE(recorder_->HasPort(kSynthLeft)) << "the chosen synthesizer's stream went";

    constexpr int kNotes = 8;
    constexpr auto kSpacing = 250ms;
    const DueTime play = MonotonicNow();
    platform_->OutChosen(0);  // Play tells the choice again
    for (int i = 0; i < kNotes; ++i) {
        const DueTime due = play + i * kSpacing;
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(due)));
        out_->SendShort(0, 0x99, 75, 100, due);
        out_->SendShort(0, 0x89, 75, 0, due + 50ms);
    }
    const std::size_t end = recorder_->Frames() + rate / 2;
    ASSERT_TRUE(RecordedUpTo(end)) << "the recording stalled";
    recorder_->Stop();
    const std::vector<float> sound = recorder_->Samples();
    const auto onsets = test::FindOnsets(std::span<const float>(sound).subspan(quietFrom), 0.02f,
                                         rate * 100 / 1000);
    ASSERT_EQ(onsets.size(), static_cast<std::size_t>(kNotes)) << "a note was lost or doubled";
    const test::GridFit fit = test::FitGridAfterTheFirst(onsets);
    const double ms = 1000.0 / static_cast<double>(rate);
    std::cout << "First note after a long silence, off the grid of the others: " << fit.first * ms
              << " ms (the others at most " << fit.worstOther * ms << " ms)\n";
    EXPECT_LT(std::fabs(fit.first * ms), std::max(10.0, 2.0 * fit.worstOther * ms));
}

// Stop lets go of every note, and a close silences the synthesizer even mid-note: afterwards
// the synthesizer's output is silent, not ringing on.
TEST_F(SynthThroughJack, StopAndCloseLeaveSilence) {
    OpenAndListen();
    const std::size_t rate = recorder_->SampleRate();
    recorder_->Start();
    const auto silentSince = [&](std::size_t from) {
        const std::vector<float> sound = recorder_->Samples();
        if (sound.size() < from + rate / 2) {
            return false;
        }
        // The last half second recorded is silent.
        return std::all_of(sound.end() - static_cast<std::ptrdiff_t>(rate / 2), sound.end(),
                           [](float s) { return std::fabs(s) < 1e-4f; });
    };
    for (const bool close : {false, true}) {
        for (const int note : {60, 64, 67}) {
            out_->SendShort(0, 0x90, static_cast<std::uint8_t>(note), 100);
        }
        ASSERT_TRUE(test::WaitFor(
            [&] {
                const std::vector<float> sound = recorder_->Samples();
                const std::size_t last = std::min<std::size_t>(sound.size(), rate / 100);
                return std::any_of(sound.end() - static_cast<std::ptrdiff_t>(last), sound.end(),
                                   [](float s) { return std::fabs(s) > 1e-3f; });
            },
            10s))
            << "the chord did not sound";
        const std::size_t stoppedAt = recorder_->Frames();
        if (close) {
            out_->CloseDevice(0);
        } else {
            for (const int note : {60, 64, 67}) {
                out_->SendShort(0, 0x80, static_cast<std::uint8_t>(note), 0);
            }
        }
        EXPECT_TRUE(test::WaitFor([&] { return silentSince(stoppedAt); }, 10s))
            << (close ? "the close" : "the Note Offs") << " left a voice sounding";
        if (!close) {
            // Dry again for the next round; the first Note On reopens after the close.
            out_->SendShort(0, 0xB0, 91, 0);
        }
    }
    recorder_->Stop();
}

}  // namespace
}  // namespace mt
