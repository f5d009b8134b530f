#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mt {

// How the synthesizer reaches the speakers.
struct SynthAudioOptions {
    // Audio drivers to try, in order; the first that opens is used. "jack" is tried only when a
    // JACK server already runs, so that opening never starts a server behind the user's back.
    std::vector<std::string> drivers = {"pulseaudio", "alsa", "jack"};
    // 128 frames at 48 kHz are 2.7 ms. fluidsynth's PulseAudio driver keeps one period queued, its
    // ALSA driver `periods` of them: 5.3 ms, well inside the 15 ms the program allows from send to
    // sound. Shorter periods make dropouts likely on a busy desktop. A JACK server keeps its own.
    int periodSize = 128;
    int periods = 2;
    // Name of the synthesizer's JACK client; its audio ports are "<name>:left" and "<name>:right".
    std::string jackClientName = "MidiTronkel synth";
    // Where the "file" driver writes, when the list names it (tests use it as an audio output that
    // always opens).
    std::filesystem::path filePath;
};

// A General MIDI synthesizer with its soundfont loaded. It either plays through an audio driver or,
// while no driver is open, renders into buffers on request. Thread-safe: messages may come from any
// thread while the driver's thread renders.
class GmSynth {
  public:
    static constexpr double kSampleRate = 48000.0;

    // Loads the soundfont. Throws std::runtime_error when the synthesizer cannot be created or the
    // file is not a usable soundfont.
    explicit GmSynth(const std::filesystem::path& soundfont);
    ~GmSynth();
    GmSynth(const GmSynth&) = delete;
    GmSynth& operator=(const GmSynth&) = delete;

    // Plays one packed short message (status in bits 0-7, data 1 in bits 8-15, data 2 in bits
    // 16-23) at once. Returns false, and plays nothing, when the message is malformed: no status
    // byte, or a data byte above 127. Well-formed messages the synthesizer ignores count as played.
    bool Play(std::uint32_t message);
    // Whether Play would take the message: a status byte, and data bytes up to 127.
    static bool WellFormed(std::uint32_t message);
    // Back to the state of a fresh synthesizer: every sound stopped, programs and controllers
    // reset. The soundfont stays loaded.
    void Reset();

    // Renders the next left.size() frames into the two buffers (which must be the same size). Only
    // while no audio output is open.
    void Render(std::span<float> left, std::span<float> right);

    // Opens the first audio driver in options.drivers that works; false when none does. Does
    // nothing and returns true when an output is already open.
    bool StartAudio(const SynthAudioOptions& options);
    // Closes the audio output, if one is open.
    void StopAudio();
    // Name of the open audio driver, empty while none is open.
    const std::string& AudioDriver() const;

  private:
    class Limiter;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt
