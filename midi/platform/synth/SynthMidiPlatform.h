#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <string>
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
    // Load the soundfont on a worker as soon as the platform exists, so that the first Note On,
    // which opens the device inside a tick, does not wait for it.
    bool preload = true;
};

// The built-in General MIDI synthesizer as a MIDI platform with one output device, or with none
// when no soundfont is installed. Opening the device loads the synthesizer (unless it was
// preloaded) and opens an audio output; closing releases both. Destroying the platform frees
// whatever is still open. Not thread-safe: one thread calls the six operations.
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
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;

    // The soundfont in use; empty when none was found.
    const std::filesystem::path& Soundfont() const { return soundfont_; }
    // The audio driver playing the open device; empty while the device is closed.
    std::string AudioDriver() const;

  private:
    std::uint32_t LoadSynth();

    SynthMidiPlatformOptions options_;
    std::filesystem::path soundfont_;
    std::future<std::unique_ptr<GmSynth>> preloaded_;
    std::unique_ptr<GmSynth> synth_;  // set while the device is open
    MidiOutHandle handle_ = 0;        // the open handle; 0 while closed
    MidiOutHandle lastHandle_ = 0;    // every open gets a new one, so a stale handle is refused
};

}  // namespace mt
