#pragma once

#include <atomic>
#include <memory>
#include <string>

// The synthesizer's playback stream on a PulseAudio server (which PipeWire also serves), a client
// of our own rather than fluidsynth's driver: that driver keeps a stream that asks for data every
// few milliseconds whether or not anything sounds (about 4 % of a core here, and as much again in
// the server), and it cannot be held still. This one renders a period whenever the server has
// room for one, and stands still (corked) while the synthesizer has nothing to play, keeping the
// stream and what is queued in it, so that the next note needs no new stream: a new stream on
// PulseAudio's null sink plays only after 1.5 to 1.8 s, an uncorked one at once.
namespace mt {

class PulseStream {
  public:
    // fluidsynth's render function type, so that the same renderer serves its drivers and this
    // stream: len frames into out[0] (left) and out[1] (right); nfx 0, no effect buffers.
    using RenderFunction = int (*)(void* data, int len, int nfx, float* fx[], int nout,
                                   float* out[]);
    // Asked on the audio thread after each period: true while nothing sounds or is queued, so
    // that the stream may stand still. Asked twice before the stream corks (see Wake).
    using IdleFunction = bool (*)(void* data);

    struct Settings {
        double sampleRate = 48000.0;
        // Frames rendered in one call; the server is asked to keep two of them queued and to ask
        // for the next as soon as one has played.
        int periodFrames = 512;
        // What the server shows for the client and its stream.
        std::string clientName = "MidiTronkel";
        // Idle false: never cork.
        IdleFunction idle = nullptr;
        // The stream's thread is scheduled in real time at this priority where the system allows
        // it (as fluidsynth's own audio threads are); 0: never.
        int realtimePriority = 0;
    };

    // Connects to the default server (PULSE_SERVER, the user's), starts the stream and its
    // thread; null when no server answers or the stream cannot be made.
    static std::unique_ptr<PulseStream> Open(const Settings& settings, RenderFunction render,
                                             void* data);
    ~PulseStream();
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    // After something has been queued for the renderer: a corked stream plays on. Waits only
    // for the period being rendered, and only when the stream is corked; never while it plays.
    void Wake();
    // Whether the stream stands still now.
    bool Corked() const { return corked_.load(); }
    // How often the stream has corked since it was opened.
    unsigned long Corks() const { return corks_.load(); }

  private:
    struct Impl;
    explicit PulseStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> corked_{false};
    std::atomic<unsigned long> corks_{0};
};

}  // namespace mt
