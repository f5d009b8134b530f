#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "midi/platform/synth/AudioDrivers.h"

namespace mt {

// A General MIDI synthesizer with its soundfont loaded. It either plays through an audio driver or,
// while no driver is open, renders into buffers on request.
//
// Through a driver, every message is put on the frame of its due time plus a fixed latency: the
// driver's thread renders each period from a render function of our own, up to the frame of the
// next queued message, applies it, and renders on (see FramePlacement.h). Only that thread
// touches the synthesizer while the driver is open; messages reach it through a queue without a
// lock. Send is for one sending thread; StartAudio, StopAudio, SetChosen and Reset for that
// thread too.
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
    // 16-23) at once; only while no audio output is open. Returns false, and plays nothing, when
    // the message is malformed: no status byte, or a data byte above 127. Well-formed messages the
    // synthesizer ignores count as played.
    bool Play(std::uint32_t message);
    // The messages' way while an audio output is open (while none is: Play). Queues the message to
    // sound at due + the latency; due is on CLOCK_MONOTONIC, zero for "now" (the time of this
    // call). A paused stream is started again first. Returns false, with nothing queued, when the
    // message is malformed, the queue is full or the stream does not start again.
    bool Send(std::uint32_t message, std::chrono::nanoseconds due);
    // A message of the played sequence: as Send, and placed on the grid's frames (grid: its id,
    // never 0; offset: from the grid's step 0 to the message, see FramePlacement's GridAnchor),
    // so that the sequence keeps its spacing to the frame.
    bool SendOnGrid(std::uint32_t message, std::chrono::nanoseconds due, std::uint64_t grid,
                    std::chrono::nanoseconds offset);
    // Whether Play would take the message: a status byte, and data bytes up to 127.
    static bool WellFormed(std::uint32_t message);
    // Back to the state of a fresh synthesizer: every sound stopped, programs and controllers
    // reset. The soundfont stays loaded. While an audio output is open it goes through the queue
    // and takes effect at once, behind what was sent before.
    void Reset();

    // Renders the next left.size() frames into the two buffers (which must be the same size). Only
    // while no audio output is open.
    void Render(std::span<float> left, std::span<float> right);

    // Opens the first audio driver in options.drivers that works; false when none does. Does
    // nothing and returns true when an output is already open.
    bool StartAudio(const SynthAudioOptions& options);
    // Closes the audio output, if one is open.
    void StopAudio();
    // Whether the synthesizer is the device the user has chosen to play on (so after StartAudio).
    // Chosen: a stream standing still while idle plays on, and a paused one starts again at once,
    // on a thread of its own, so that the next note finds it running; it is kept (or pauses
    // after options.pauseAfterSilence without sound, when that is set). Not
    // chosen: the stream pauses as soon as its last sound has rung out. Waits only while the
    // stream is being paused or started by another thread.
    void SetChosen(bool chosen);
    // Name of the open audio driver, empty while none is open (a paused stream counts as open).
    const std::string& AudioDriver() const;
    // The open output's fixed latency from due time to sound; zero while none is open.
    std::chrono::nanoseconds Latency() const;
    // Whether the open output's stream runs (false while paused after silence, or closed; a
    // stream standing still while idle counts as running).
    bool StreamRunning() const;
    // Whether the open output's stream stands still while idle (PulseAudio only), and how often
    // it has since it was opened.
    bool StreamIdle() const;
    unsigned long IdleTimes() const;
    // Voices sounding at the end of the last period rendered through the audio output.
    int ActiveVoices() const;
    // The latency chosen for a driver when the options leave it at zero (DriverLatency).
    static std::chrono::nanoseconds LatencyFor(const std::string& driver,
                                               const SynthAudioOptions& options);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mt
