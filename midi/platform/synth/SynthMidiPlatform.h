#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/MidiPlatform.h"
#include "midi/platform/synth/GmSynth.h"

namespace mt {

struct SynthMidiPlatformOptions {
    // Soundfonts to look for, best first; the first that exists is used. Tests put their own
    // folder here in place of the standard places.
    std::vector<std::filesystem::path> soundfonts = {
        // Debian's alternative: the best General MIDI soundfont installed.
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        // Where Fedora and Arch put theirs.
        "/usr/share/soundfonts/default.sf2",
        "/usr/share/soundfonts/FluidR3_GM.sf2",
    };
    SynthAudioOptions audio;
    // Start loading the soundfont as soon as the platform exists; otherwise at the first open.
    bool preload = true;
    // How the synthesizer is made from the soundfont, on the loading thread; empty: GmSynth's
    // constructor. Tests hold a load back with it.
    std::function<std::unique_ptr<GmSynth>(const std::filesystem::path&)> load;
};

// The built-in General MIDI synthesizer as a MIDI platform with one output device, or with none
// when no soundfont is installed.
//
// A soundfont takes up to seconds to load, and the device is often opened inside a tick, by the
// first Note On. So the soundfont is loaded once per platform, on a thread of its own, and the
// synthesizer is kept across close and open. An open never waits for the load: opened before the
// load has finished, the device takes messages at once and holds them, and they play, late but
// in order, as soon as the synthesizer is there. A load that fails fails every later open and
// send with kMidiError; the file is not tried again. Opening also opens an audio output (or,
// during the load, as soon as the load is done); closing closes it and silences the synthesizer.
// Destroying the platform waits for a load still running and frees everything.
//
// One thread calls the six operations; the loading thread only meets them under a lock.
class SynthMidiPlatform : public MidiPlatform {
  public:
    static constexpr char16_t kDeviceName[] = u"Built-in GM synth";

    SynthMidiPlatform();
    explicit SynthMidiPlatform(SynthMidiPlatformOptions options);
    ~SynthMidiPlatform() override;
    SynthMidiPlatform(const SynthMidiPlatform&) = delete;
    SynthMidiPlatform& operator=(const SynthMidiPlatform&) = delete;

    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

    // The soundfont in use; empty when none was found.
    const std::filesystem::path& Soundfont() const { return soundfont_; }
    // The audio driver playing the open device; empty while the device is closed or no output
    // is open yet.
    std::string AudioDriver() const;
    // Blocks until the soundfont load (if one was started) has finished, and tells whether the
    // synthesizer is there. For callers that may wait; never inside a tick.
    bool WaitForLoad();

  private:
    void StartLoad();
    // On the loading thread.
    void Load();
    // With mutex_ held: opens the audio output of the loaded synthesizer for the open device and
    // plays what was held for it; false when no audio output opens.
    bool StartAudioLocked();

    SynthMidiPlatformOptions options_;
    std::filesystem::path soundfont_;

    mutable std::mutex mutex_;
    std::condition_variable loadDone_;
    bool loading_ = false;
    std::uint32_t loadResult_ = kMidiOk;  // the load's failure, once it has failed
    std::unique_ptr<GmSynth> synth_;      // from the end of a good load until the platform goes
    MidiOutHandle handle_ = 0;            // the open handle; 0 while closed
    MidiOutHandle lastHandle_ = 0;        // every open gets a new one, so a stale handle is refused
    bool audioOpen_ = false;              // the open device plays through an audio output
    std::vector<std::uint32_t> held_;     // sent while the soundfont still loads
    std::thread loader_;                  // last: joined before the rest goes
};

}  // namespace mt
