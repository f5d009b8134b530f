#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

// The synthesizer's choice of a way to the speakers: the drivers it tries, in order, until one
// opens, and what each driver is given (its period, the latency from a message's due time to
// its frame). Nothing here opens a driver itself, so that the choice can be tested with drivers
// of the test's own.
namespace mt {

// How the synthesizer reaches the speakers.
struct SynthAudioOptions {
    // Audio drivers to try, in order; the first that opens is used. "jack" is tried only when a
    // JACK server already runs, so that opening never starts a server behind the user's back.
    // Windows: WASAPI's shared mode, then DirectSound and waveOut for the systems (and Wine
    // setups) where it does not open.
#ifdef _WIN32
    std::vector<std::string> drivers = {"wasapi", "dsound", "waveout"};
#else
    std::vector<std::string> drivers = {"pulseaudio", "alsa", "jack"};
#endif
    // 128 frames at 48 kHz are 2.7 ms. fluidsynth's PulseAudio driver keeps one period queued, its
    // ALSA driver `periods` of them: 5.3 ms, well inside the 15 ms the program allows from send to
    // sound. Shorter periods make dropouts likely on a busy desktop. A JACK server keeps its own.
    // On Windows a period of 10 ms, the shared mode's own engine period: WASAPI takes none
    // shorter there.
#ifdef _WIN32
    int periodSize = 480;
#else
    int periodSize = 128;
#endif
    int periods = 2;
    // fluidsynth's PulseAudio driver asks the server for a buffer of one period only; at 128
    // frames a busy machine's server ran dry dozens of times a second (gaps of silence, and 8 %
    // fewer frames than the rate), at 512 not once.
    int pulsePeriodSize = 512;
    // From a message's due time to the frame it sounds at; zero: the driver's own (see
    // DriverLatency). It covers how late the sending thread may send a message after its due
    // time and how far ahead of the stream's line the driver renders a period.
    std::chrono::nanoseconds latency{0};
    // The chosen synthesizer's stream is kept from the choice on, so that a note after any
    // silence finds it running: a stream made anew plays only after a while (1.5 to 1.8 s on
    // PulseAudio's null sink, tens of ms for a JACK client). While nothing sounds it costs
    // little: silence is written, not synthesized, and on PulseAudio the stream stands still
    // (corked) after idleAfterSilence without sound and with nothing queued, until the next
    // message or the choice made again (Play says so) lets it play on. On JACK the server calls
    // the client every period anyway (0.3 % of a core at 256 frames), and fluidsynth's ALSA
    // driver writes every period to the card.
    std::chrono::nanoseconds idleAfterSilence = std::chrono::seconds(2);
    // After this long without sound (and nothing queued) the stream of the chosen synthesizer is
    // closed altogether; the choice made again or the next message opens it again, and a note
    // then comes as late as the new stream takes to play. Zero: never, the stream is kept.
    std::chrono::nanoseconds pauseAfterSilence{0};
    // The name the synthesizer's stream shows in PulseAudio. On JACK its audio ports are "left"
    // and "right" of the program's own client (JackStream).
    std::string clientName = "MidiTronkel synth";
    // Where the "file" driver writes, when the list names it (tests use it as an audio output that
    // always opens).
    std::filesystem::path filePath;
};

// What opens each of the synthesizer's audio drivers by its name (GmSynth's: fluidsynth's
// drivers, and streams of our own on JACK and PulseAudio).
class AudioDriverOpener {
  public:
    virtual ~AudioDriverOpener() = default;
    // Opens the named driver; false when this build has no such driver, or it does not open (no
    // server, no device, a server that refuses). A failed attempt leaves nothing open behind.
    virtual bool Open(const std::string& name) = 0;
};

// Opens the first of names that opens and returns its name; empty when none does (or names is
// empty). A driver that fails, or throws, leaves the choice to the next one: a failed attempt is
// the normal way to find the driver that works here.
std::string OpenFirstDriver(const std::vector<std::string>& names, AudioDriverOpener& opener);

// The frames of one period the driver is asked for.
int DriverPeriodFrames(const std::string& driver, const SynthAudioOptions& options);

// From a message's due time to the frame it sounds at, through this driver: options.latency, or
// when that is zero the driver's own (what it needs beyond a send that comes late).
std::chrono::nanoseconds DriverLatency(const std::string& driver, const SynthAudioOptions& options,
                                       double sampleRate);

}  // namespace mt
