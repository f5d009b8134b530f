#include "midi/platform/synth/SynthMidiPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <jack/jack.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>

#include "base/Utf16.h"
#include "midi/CompositeMidiPlatform.h"
#include "midi/Midi.h"
#include "tests/support/FakeMidiPlatform.h"
#include "tests/support/RequireAll.h"

namespace mt {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A folder of the test's own, standing in for the standard soundfont places.
class TempFolder {
  public:
    TempFolder() {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("synth-" + std::string(test->name()) + "-" + std::to_string(getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    // A file that exists; listing does not look inside.
    std::filesystem::path Touch(const std::string& name) const {
        std::ofstream(path_ / name) << "not read while listing\n";
        return path_ / name;
    }

  private:
    std::filesystem::path path_;
};

std::u16string CapsName(MidiPlatform& platform, std::uint32_t id) {
    MidiOutCaps caps;
    EXPECT_EQ(platform.OutGetDevCaps(id, caps), kMidiOk);
    return {caps.szPname};
}

SynthMidiPlatformOptions Listing(std::vector<std::filesystem::path> soundfonts) {
    SynthMidiPlatformOptions options;
    options.soundfonts = std::move(soundfonts);
    options.preload = false;
    return options;
}

TEST(SynthListing, ASoundfontMakesOneDeviceNamedForWhatItIs) {
    const TempFolder folder;
    const auto found = folder.Touch("second.sf2");
    folder.Touch("third.sf2");
    SynthMidiPlatform platform(Listing({folder / "first.sf2", found, folder / "third.sf2"}));
    // The first candidate that exists wins, even when a later one exists as well.
    EXPECT_EQ(platform.Soundfont(), found);
    ASSERT_EQ(platform.OutGetNumDevs(), 1u);
    EXPECT_EQ(CapsName(platform, 0), u"Built-in GM synth");
    MidiOutCaps caps;
    EXPECT_EQ(platform.OutGetDevCaps(1, caps), kMidiBadDeviceId);
}

TEST(SynthListing, NoSoundfontNoDevice) {
    const TempFolder folder;
    std::filesystem::create_directory(folder / "folder.sf2");
    std::filesystem::create_symlink(folder / "missing.sf2", folder / "dangling.sf2");
    // Neither a folder nor a link to nothing is a soundfont.
    SynthMidiPlatform platform(
        Listing({folder / "missing.sf2", folder / "folder.sf2", folder / "dangling.sf2"}));
    EXPECT_EQ(platform.OutGetNumDevs(), 0u);
    EXPECT_TRUE(platform.Soundfont().empty());
    MidiOutCaps caps;
    EXPECT_EQ(platform.OutGetDevCaps(0, caps), kMidiBadDeviceId);
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, 0), kMidiBadDeviceId);
    EXPECT_EQ(handle, 0u);
}

TEST(SynthListing, TheDeviceSetListsTheSynthByName) {
    const TempFolder folder;
    SynthMidiPlatform platform(Listing({folder.Touch("gm.sf2")}));
    const TMidiOutput out(platform);
    ASSERT_EQ(out.Devices().Count(), 1);
    EXPECT_EQ(out.Devices()[0].Name, "Built-in GM synth");
}

// The program's device list: the synthesizer first when it can play, then the system's ports.
TEST(SynthListing, TheSynthIsDeviceZeroBeforeTheSystemPortsOnlyWithASoundfont) {
    for (const bool installed : {true, false}) {
        const TempFolder folder;
        if (installed) {
            folder.Touch("default-GM.sf2");
        }
        auto ports = std::make_unique<test::FakeMidiPlatform>();
        ports->AddDevice("Midi Through Port-0");
        ports->AddDevice("USB Keys");
        std::vector<std::unique_ptr<MidiPlatform>> parts;
        parts.push_back(std::make_unique<SynthMidiPlatform>(Listing({folder / "default-GM.sf2"})));
        parts.push_back(std::move(ports));
        CompositeMidiPlatform platform(std::move(parts));
        const TMidiOutput out(platform);
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < out.Devices().Count(); ++i) {
            names.push_back(out.Devices()[i].Name);
        }
        if (installed) {
            EXPECT_THAT(names, ElementsAre("Built-in GM synth", "Midi Through Port-0", "USB Keys"));
        } else {
            EXPECT_THAT(names, ElementsAre("Midi Through Port-0", "USB Keys"));
        }
    }
}

TEST(SynthErrorTexts, EveryCodeThePlatformReturnsHasAText) {
    SynthMidiPlatform platform(Listing({}));
    for (const std::uint32_t code :
         {kMidiError, kMidiBadDeviceId, kMidiAllocated, kMidiInvalidHandle, kMidiNoMemory,
          kMidiInvalidParam, kMidiNoAudioOutput}) {
        std::u16string text;
        EXPECT_EQ(platform.GetErrorText(code, text), kMidiOk) << code;
        EXPECT_FALSE(text.empty()) << code;
        // The device set shows the text as an error message; it must fit its 128 units.
        EXPECT_LT(text.size(), 128u) << code;
    }
    std::u16string text;
    EXPECT_NE(platform.GetErrorText(kMidiNoDriver, text), kMidiOk);
}

TEST(SynthErrorTexts, NoAudioOutputNamesTheOutputsTried) {
    std::u16string text;
    SynthMidiPlatform standard(Listing({}));
    standard.GetErrorText(kMidiNoAudioOutput, text);
    EXPECT_EQ(text, u"No audio output for the built-in synthesizer (tried PulseAudio, ALSA, JACK)");
    auto options = Listing({});
    options.audio.drivers.clear();
    SynthMidiPlatform none(options);
    none.GetErrorText(kMidiNoAudioOutput, text);
    EXPECT_EQ(text, u"No audio output for the built-in synthesizer");
}

// Opening needs a real soundfont: the synthesizer loads it.
class SynthDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        options_.preload = true;
        options_.soundfonts = SynthMidiPlatformOptions{}.soundfonts;
        if (SynthMidiPlatform(Listing(options_.soundfonts)).Soundfont().empty()) {
            CANNOT_RUN() << "No General MIDI soundfont installed (Debian: timgm6mb-soundfont)";
        }
        // fluidsynth's "file" driver opens on every machine: an audio output for tests that do
        // not listen. Its thread writes in real time, as a sound card would take the samples.
        options_.audio.drivers = {"file"};
        options_.audio.filePath = folder_ / "out.wav";
    }

    // Makes the synthesizer as the platform would, counting the loads; each load waits until
    // the test lets it go, when Hold() was called.
    void CountLoads() {
        options_.load = [this](const std::filesystem::path& soundfont) {
            ++loads_;
            if (held_) {
                // Bounded, so that a failing test cannot hang on a load never let go.
                gate_.wait_for(std::chrono::seconds(60));
            }
            return std::make_unique<GmSynth>(soundfont);
        };
    }
    void Hold() {
        held_ = true;
        CountLoads();
    }
    void LetGo() { release_.set_value(); }

    TempFolder folder_;
    SynthMidiPlatformOptions options_;
    std::atomic<int> loads_{0};
    bool held_ = false;
    std::promise<void> release_;
    std::shared_future<void> gate_ = release_.get_future().share();
};

TEST_F(SynthDevice, OpensPlaysAndCloses) {
    SynthMidiPlatform platform(options_);
    ASSERT_TRUE(platform.WaitForLoad());
    MidiOutHandle handle = 0;
    ASSERT_EQ(platform.OutOpen(handle, 0), kMidiOk);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(platform.AudioDriver(), "file");
    EXPECT_EQ(platform.OutShortMsg(handle, 0x643C90, kDueNow), kMidiOk);
    EXPECT_EQ(platform.OutShortMsg(handle, 0x7F3C80, kDueNow), kMidiOk);
    EXPECT_EQ(platform.OutShortMsg(handle, 0x643C, kDueNow), kMidiInvalidParam);
    EXPECT_EQ(platform.OutClose(handle), kMidiOk);
    EXPECT_EQ(platform.AudioDriver(), "");
    EXPECT_GT(std::filesystem::file_size(folder_ / "out.wav"), 0u);
}

TEST_F(SynthDevice, RefusesHandlesItDidNotHandOut) {
    SynthMidiPlatform platform(options_);
    EXPECT_EQ(platform.OutClose(0), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutShortMsg(0, 0x643C90, kDueNow), kMidiInvalidHandle);
    MidiOutHandle first = 0;
    ASSERT_EQ(platform.OutOpen(first, 0), kMidiOk);
    MidiOutHandle again = 0;
    EXPECT_EQ(platform.OutOpen(again, 0), kMidiAllocated);
    EXPECT_EQ(again, 0u);
    EXPECT_EQ(platform.OutShortMsg(first + 1, 0x643C90, kDueNow), kMidiInvalidHandle);
    ASSERT_EQ(platform.OutClose(first), kMidiOk);
    // A handle stays dead after its close, also once the device is open again.
    EXPECT_EQ(platform.OutShortMsg(first, 0x643C90, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutClose(first), kMidiInvalidHandle);
    MidiOutHandle second = 0;
    ASSERT_EQ(platform.OutOpen(second, 0), kMidiOk);
    EXPECT_NE(second, first);
    EXPECT_EQ(platform.OutShortMsg(first, 0x643C90, kDueNow), kMidiInvalidHandle);
    EXPECT_EQ(platform.OutShortMsg(second, 0x643C90, kDueNow), kMidiOk);
    EXPECT_EQ(platform.OutClose(second), kMidiOk);
}

TEST_F(SynthDevice, NoAudioOutputFailsTheOpenWithAClearText) {
    options_.audio.drivers = {"no-such-driver"};
    SynthMidiPlatform platform(options_);
    ASSERT_TRUE(platform.WaitForLoad());
    TMidiOutput out(platform);
    try {
        out.OpenDevice(0);
        FAIL() << "the open succeeded without an audio output";
    } catch (const Exception& error) {
        EXPECT_THAT(error.what(), HasSubstr("No audio output for the built-in synthesizer"));
    }
    EXPECT_EQ(out.LastResult(), kMidiNoAudioOutput);
    EXPECT_EQ(out.DeviceHandle(0), 0u);
    // The first note opens the device and fails the same way; nothing is sent.
    EXPECT_THROW(out.SendShort(0, 0x90, 60, 100), Exception);
    EXPECT_EQ(out.LastResult(), kMidiNoAudioOutput);
}

// libjack starts a server when a client asks for one that does not run; the synthesizer must not,
// it only plays through a server the user runs.
TEST_F(SynthDevice, JackIsTriedOnlyWhenItsServerRuns) {
    const std::string server = "miditronkel-absent-" + std::to_string(getpid());
    const char* previous = std::getenv("JACK_DEFAULT_SERVER");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    options_.audio.drivers = {"jack"};
    SynthMidiPlatform platform(options_);
    ASSERT_TRUE(platform.WaitForLoad());
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, 0), kMidiNoAudioOutput);
    jack_client_t* client = jack_client_open("synth-test", JackNoStartServer, nullptr);
    EXPECT_EQ(client, nullptr) << "a JACK server was started";
    if (client != nullptr) {
        jack_client_close(client);
    }
    if (previous != nullptr) {
        setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    } else {
        unsetenv("JACK_DEFAULT_SERVER");
    }
}

// A file that does not load is not tried again at every open: each try would cost the time of a
// load on the thread that opens.
TEST_F(SynthDevice, ABrokenSoundfontIsLoadedOnce) {
    options_.soundfonts = {folder_.Touch("broken.sf2")};
    CountLoads();
    SynthMidiPlatform platform(options_);
    ASSERT_EQ(platform.OutGetNumDevs(), 1u);
    EXPECT_FALSE(platform.WaitForLoad());
    MidiOutHandle handle = 0;
    EXPECT_EQ(platform.OutOpen(handle, 0), kMidiError);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(platform.OutOpen(handle, 0), kMidiError);
    EXPECT_EQ(loads_, 1);
    std::u16string text;
    platform.GetErrorText(kMidiError, text);
    EXPECT_EQ(Utf16ToUtf8(text), "The built-in synthesizer cannot load its soundfont " +
                                     (folder_ / "broken.sf2").string());
}

TEST_F(SynthDevice, ThroughTheDeviceSet) {
    SynthMidiPlatform platform(options_);
    TMidiOutput out(platform);
    // The first note opens the device, as the engine's first Note On does.
    out.SendShort(0, 0x90, 60, 100);
    EXPECT_NE(out.DeviceHandle(0), 0u);
    out.SendShort(0, 0x80, 60, 127);
    out.CloseDevice(0);
    EXPECT_EQ(out.DeviceHandle(0), 0u);
    out.OpenDevice(0);
    EXPECT_NE(out.DeviceHandle(0), 0u);
    out.CloseDevice(0);
}

// Picking the synthesizer again after another device must not load the soundfont again: the
// synthesizer is kept across close and open, and starts from silence at each open.
TEST_F(SynthDevice, ClosingAndOpeningAgainKeepsTheLoadedSynthesizer) {
    CountLoads();
    SynthMidiPlatform platform(options_);
    TMidiOutput out(platform);
    for (int pick = 0; pick < 3; ++pick) {
        out.OpenDevice(0);
        out.SendShort(0, 0x90, 60, 100);
        out.CloseDevice(0);
    }
    EXPECT_TRUE(platform.WaitForLoad());
    EXPECT_EQ(loads_, 1);
}

// The open comes inside a tick (the first Note On opens the device): it must not wait for the
// load. What is sent meanwhile is held and played, in order, once the synthesizer is there.
TEST_F(SynthDevice, AnOpenDuringTheLoadDoesNotWaitAndHoldsTheMessages) {
    Hold();
    SynthMidiPlatform platform(options_);
    TMidiOutput out(platform);
    auto opened = std::async(std::launch::async, [&out] {
        out.SendShort(0, 0x90, 60, 100);
        out.SendShort(0, 0x80, 60, 127);
    });
    // Only bounds a failing test: the load cannot end before LetGo.
    const bool returned = opened.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the open waited for the load";
    EXPECT_NE(out.DeviceHandle(0), 0u);
    EXPECT_EQ(platform.AudioDriver(), "") << "no audio output before the synthesizer is there";
    EXPECT_EQ(out.LastResult(), kMidiOk);
    LetGo();
    opened.get();
    ASSERT_TRUE(platform.WaitForLoad());
    EXPECT_EQ(platform.AudioDriver(), "file") << "the output opened once the load was done";
    out.SendShort(0, 0x90, 62, 100);
    EXPECT_THROW(out.SendShort(0, 0x90, 0x80, 100), Exception) << "still checked on the way in";
    out.CloseDevice(0);
    EXPECT_EQ(loads_, 1);
}

// Opened during the load, the device has no audio output yet; when none opens after the load,
// the sends say so, as the open would have.
TEST_F(SynthDevice, NoAudioOutputAfterTheLoadFailsTheSendsWithAClearText) {
    options_.audio.drivers = {"no-such-driver"};
    Hold();
    SynthMidiPlatform platform(options_);
    TMidiOutput out(platform);
    out.SendShort(0, 0x90, 60, 100);
    LetGo();
    ASSERT_TRUE(platform.WaitForLoad());
    try {
        out.SendShort(0, 0x80, 60, 127);
        FAIL() << "sent without an audio output";
    } catch (const Exception& error) {
        EXPECT_THAT(error.what(), HasSubstr("No audio output for the built-in synthesizer"));
    }
    out.CloseDevice(0);
}

// The device set closes nothing when it goes; the platform frees the synthesizer and its audio
// output then. LeakSanitizer checks that nothing is left at exit.
TEST_F(SynthDevice, DestroyingThePlatformFreesAnOpenDevice) {
    auto platform = std::make_unique<SynthMidiPlatform>(options_);
    {
        TMidiOutput out(*platform);
        out.SendShort(0, 0x90, 60, 100);
    }
    platform.reset();
    // Also while the preload still runs and before anything was opened.
    auto loading = std::make_unique<SynthMidiPlatform>(options_);
    loading.reset();
    // And while the device waits for its load with messages held.
    auto waiting = std::make_unique<SynthMidiPlatform>(options_);
    TMidiOutput out(*waiting);
    out.SendShort(0, 0x90, 60, 100);
    waiting.reset();
}

}  // namespace
}  // namespace mt
