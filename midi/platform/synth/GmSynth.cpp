#include "midi/platform/synth/GmSynth.h"

#include <alsa/error.h>
#include <fluidsynth.h>
#include <jack/jack.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <stdexcept>

namespace mt {
namespace {

// fluidsynth logs every failed driver attempt to stderr, although trying the next driver is the
// normal way to find one. Its log configuration is process-wide; only panics are kept.
void QuietFluidSynthLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const int level : {FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG}) {
            fluid_set_log_function(level, nullptr, nullptr);
        }
    });
}

void DropJackMessage(const char*) {}
void PrintJackMessage(const char* text) {
    std::fprintf(stderr, "%s\n", text);
}

// True when a JACK server already runs. Asked with JackNoStartServer: fluidsynth's own JACK driver
// would otherwise start a server when none runs. libjack's complaints about the missing server are
// dropped during the probe; afterwards its messages go to stderr again, as by default.
bool JackServerRunning() {
    jack_set_error_function(DropJackMessage);
    jack_set_info_function(DropJackMessage);
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("MidiTronkel probe", JackNoStartServer, &status);
    if (probe != nullptr) {
        jack_client_close(probe);
    }
    jack_set_error_function(PrintJackMessage);
    jack_set_info_function(PrintJackMessage);
    return probe != nullptr;
}

void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// On a machine without a sound card libasound prints a page of configuration errors for the failed
// open of its "default" device; the caller learns of the failure anyway. Keeps them off stderr
// while one driver attempt runs, then gives libasound its default handler back.
class AlsaQuiet {
  public:
    AlsaQuiet() { snd_lib_error_set_handler(DropAlsaMessage); }
    ~AlsaQuiet() { snd_lib_error_set_handler(nullptr); }
    AlsaQuiet(const AlsaQuiet&) = delete;
    AlsaQuiet& operator=(const AlsaQuiet&) = delete;
};

// fluidsynth's own default gain (0.2) leaves a piano C4 at velocity 100 near -32 dBFS, far below
// what a General MIDI module gives. This gain brings that note to about -12 dBFS.
constexpr double kGain = 2.0;

// What the limiter lets through at most: 1 dB below full scale.
constexpr float kCeiling = 0.891f;
// How fast the limiter gives the level back once the peak has passed.
constexpr double kReleaseSeconds = 0.1;

}  // namespace

// Keeps many loud notes together below full scale. It acts on both channels alike, so the stereo
// picture stays; it reduces the gain at once on a peak above the ceiling, and lets it rise again
// smoothly, so a single note at a normal level passes untouched and chords are not distorted by
// clipping.
class GmSynth::Limiter {
  public:
    explicit Limiter(double sampleRate)
        : release_(static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseSeconds * sampleRate)))) {}

    void Process(float* left, float* right, int frames) {
        for (int i = 0; i < frames; ++i) {
            const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
            gain_ += (1.0f - gain_) * release_;
            if (peak * gain_ > kCeiling) {
                gain_ = kCeiling / peak;
            }
            left[i] *= gain_;
            right[i] *= gain_;
        }
    }

  private:
    float release_;
    float gain_ = 1.0f;
};

struct GmSynth::Impl {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;
    std::string driverName;
    // Used by the one thread that renders: the driver's, or Render's caller while no driver is
    // open.
    Limiter limiter{kSampleRate};

    // The audio drivers' render function: the synthesizer's sound with the limiter after it.
    static int RenderForDriver(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
        auto* impl = static_cast<Impl*>(data);
        if (nout < 2) {
            return FLUID_FAILED;
        }
        // Drivers without buffers of their own for the effects get reverb and chorus mixed in.
        float* mixed[4] = {out[0], out[1], out[0], out[1]};
        const int result = nfx == 0 ? fluid_synth_process(impl->synth, len, 4, mixed, nout, out)
                                    : fluid_synth_process(impl->synth, len, nfx, fx, nout, out);
        impl->limiter.Process(out[0], out[1], len);
        return result;
    }

    ~Impl() {
        // The driver's thread renders from the synthesizer, so it goes first.
        if (driver != nullptr) {
            delete_fluid_audio_driver(driver);
        }
        if (synth != nullptr) {
            delete_fluid_synth(synth);
        }
        if (settings != nullptr) {
            delete_fluid_settings(settings);
        }
    }
};

GmSynth::GmSynth(const std::filesystem::path& soundfont) : impl_(std::make_unique<Impl>()) {
    QuietFluidSynthLog();
    impl_->settings = new_fluid_settings();
    if (impl_->settings == nullptr) {
        throw std::runtime_error("The synthesizer's settings cannot be created");
    }
    fluid_settings_setnum(impl_->settings, "synth.sample-rate", kSampleRate);
    fluid_settings_setnum(impl_->settings, "synth.gain", kGain);
    impl_->synth = new_fluid_synth(impl_->settings);
    if (impl_->synth == nullptr) {
        throw std::runtime_error("The synthesizer cannot be created");
    }
    if (fluid_synth_sfload(impl_->synth, soundfont.c_str(), 1) == FLUID_FAILED) {
        throw std::runtime_error("Cannot load the soundfont " + soundfont.string());
    }
}

GmSynth::~GmSynth() = default;

bool GmSynth::WellFormed(std::uint32_t message) {
    const int status = static_cast<int>(message & 0xFF);
    const int data1 = static_cast<int>((message >> 8) & 0xFF);
    const int data2 = static_cast<int>((message >> 16) & 0xFF);
    if (status < 0x80) {
        return false;
    }
    // A system message's data bytes are not looked at (see Play).
    return status >= 0xF0 || (data1 <= 0x7F && data2 <= 0x7F);
}

void GmSynth::Reset() {
    fluid_synth_system_reset(impl_->synth);
}

bool GmSynth::Play(std::uint32_t message) {
    const int status = static_cast<int>(message & 0xFF);
    const int data1 = static_cast<int>((message >> 8) & 0xFF);
    const int data2 = static_cast<int>((message >> 16) & 0xFF);
    if (!WellFormed(message)) {
        return false;
    }
    if (status >= 0xF0) {
        // Of the system messages only a reset means something to a synthesizer; clock, active
        // sensing and the like are accepted and have no effect.
        if (status == 0xFF) {
            fluid_synth_system_reset(impl_->synth);
        }
        return true;
    }
    fluid_synth_t* synth = impl_->synth;
    const int channel = status & 0x0F;
    // The synthesizer's own return values are ignored on purpose: it reports a Note Off for a key
    // that is not sounding, or a Note On where no instrument is loaded, as a failure, while a MIDI
    // device takes such messages without complaint.
    switch (status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth, channel, data1);
            break;
        case 0x90:
            // Velocity 0 is a Note Off; fluidsynth treats it so.
            fluid_synth_noteon(synth, channel, data1, data2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth, channel, data1, data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth, channel, data1, data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth, channel, data1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth, channel, data1);
            break;
        default:  // 0xE0, pitch bend: 14 bits, least significant 7 first
            fluid_synth_pitch_bend(synth, channel, data1 | (data2 << 7));
            break;
    }
    return true;
}

void GmSynth::Render(std::span<float> left, std::span<float> right) {
    if (left.size() != right.size()) {
        throw std::invalid_argument("GmSynth::Render needs two buffers of one size");
    }
    fluid_synth_write_float(impl_->synth, static_cast<int>(left.size()), left.data(), 0, 1,
                            right.data(), 0, 1);
    impl_->limiter.Process(left.data(), right.data(), static_cast<int>(left.size()));
}

bool GmSynth::StartAudio(const SynthAudioOptions& options) {
    if (impl_->driver != nullptr) {
        return true;
    }
    fluid_settings_t* settings = impl_->settings;
    fluid_settings_setint(settings, "audio.period-size", options.periodSize);
    fluid_settings_setint(settings, "audio.periods", options.periods);
    fluid_settings_setstr(settings, "audio.jack.id", options.jackClientName.c_str());
    // Like any other player the synthesizer connects itself to the speakers.
    fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    if (!options.filePath.empty()) {
        fluid_settings_setstr(settings, "audio.file.name", options.filePath.c_str());
    }
    for (const std::string& name : options.drivers) {
        if (name == "jack" && !JackServerRunning()) {
            continue;
        }
        if (fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) {
            continue;  // not a driver this fluidsynth was built with
        }
        {
            const AlsaQuiet quiet;
            impl_->driver = new_fluid_audio_driver2(settings, &Impl::RenderForDriver, impl_.get());
            if (impl_->driver == nullptr && name == "file") {
                // The file driver takes no render function; it records the synthesizer as it is,
                // without the limiter.
                impl_->driver = new_fluid_audio_driver(settings, impl_->synth);
            }
        }
        if (impl_->driver != nullptr) {
            impl_->driverName = name;
            return true;
        }
    }
    return false;
}

void GmSynth::StopAudio() {
    if (impl_->driver != nullptr) {
        delete_fluid_audio_driver(impl_->driver);
        impl_->driver = nullptr;
        impl_->driverName.clear();
    }
}

const std::string& GmSynth::AudioDriver() const {
    return impl_->driverName;
}

}  // namespace mt
