#include "midi/platform/synth/GmSynth.h"

#include <fluidsynth.h>
#ifndef _WIN32
#include <time.h>
#endif

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "midi/platform/synth/FramePlacement.h"
#include "midi/platform/synth/JackStream.h"
#include "midi/platform/synth/Limiter.h"
#include "midi/platform/synth/PulseStream.h"
#include "midi/platform/synth/QuietLogs.h"
#include "midi/platform/synth/StreamActivity.h"

namespace mt {
namespace {

// fluidsynth's own default gain (0.2) leaves a piano C4 at velocity 100 near -32 dBFS, far below
// what a General MIDI module gives. This gain brings that note to about -12 dBFS.
constexpr double kGain = 2.0;

// fluidsynth renders in blocks of this many frames and starts a new sound only at a block's edge.
constexpr int kSynthBlockFrames = 64;
// Messages the queue to the audio thread holds: many seconds of the busiest pattern.
constexpr std::size_t kQueueMessages = 4096;
// fluidsynth hands a render function at most this many effect buffers of its own.
constexpr int kMaxEffectBuffers = 8;
// How often the stream is looked at for a pause after silence; a JACK stream also for a new
// name of the program, sooner than the MIDI ports of its client give up waiting for it (1 s).
constexpr auto kPauseCheck = std::chrono::seconds(1);
constexpr auto kRenameCheck = std::chrono::milliseconds(200);

// The clock the due times are on: the periodic wake-up's, CLOCK_MONOTONIC (on Windows
// steady_clock, the performance counter).
std::int64_t MonotonicNs() {
#ifdef _WIN32
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#endif
}

// A file name as fluidsynth takes it: UTF-8, also on Windows, where it opens the file by its wide
// name.
std::string FileName(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return {name.begin(), name.end()};
}

// One message into the synthesizer; the message is well-formed (GmSynth::WellFormed).
void Apply(fluid_synth_t* synth, std::uint32_t message) {
    const int status = static_cast<int>(message & 0xFF);
    const int data1 = static_cast<int>((message >> 8) & 0xFF);
    const int data2 = static_cast<int>((message >> 16) & 0xFF);
    if (status >= 0xF0) {
        // Of the system messages only a reset means something to a synthesizer; clock, active
        // sensing and the like are accepted and have no effect.
        if (status == 0xFF) {
            fluid_synth_system_reset(synth);
        }
        return;
    }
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
}

}  // namespace

struct GmSynth::Impl final : AudioDriverOpener {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    std::string driverName;  // while an output is open, running or paused
    SynthAudioOptions options;
    std::chrono::nanoseconds latency{0};

    // Guards the driver between the sending thread (start, stop, a start after a pause) and the
    // thread that pauses it. The audio thread never takes it.
    std::mutex driverMutex;
    // The open output: fluidsynth's driver (JACK, ALSA, the file), or our own PulseAudio stream.
    fluid_audio_driver_t* driver = nullptr;
    std::unique_ptr<PulseStream> pulse;
    std::unique_ptr<JackStream> jack;
    std::atomic<bool> running{false};
    std::condition_variable pauseWake;
    bool stopPauser = false;
    // The synthesizer is the chosen device: its stream pauses only after a long silence.
    std::atomic<bool> chosen{true};
    // A paused stream is to start again (the choice made again), or the stream is to be looked
    // at now (no longer chosen); with driverMutex held.
    bool resumeWanted = false;
    // From the request until the pausing thread has started the stream again (or failed to):
    // meanwhile a message is only queued, and the stream plays it once it runs.
    std::atomic<bool> resuming{false};
    bool checkWanted = false;
    std::thread pauser;

    // The sending thread's way to the audio thread.
    TimedMessageRing ring{kQueueMessages};
    // What the stream has carried lately: when it may stand still or go.
    StreamActivity activity;

    // Used by the one thread that renders: the driver's, or Render's caller while no driver is
    // open.
    Limiter limiter{kSampleRate};
    StreamClock clock{kSampleRate};
    GridAnchor gridAnchor;
    std::uint64_t streamFrames = 0;  // frames of the stream rendered so far
    std::uint64_t synthFrames = 0;   // of those, the frames the synthesizer rendered

    // The synthesizer rendering the pieces of one period between the messages.
    class DriverPeriod final : public PeriodRenderer {
      public:
        DriverPeriod(Impl& impl, int nfx, float* fx[], float* out[])
            : impl_(impl), nfx_(nfx), fx_(fx), out_(out) {}
        void Render(int offset, int frames) override {
            float* out[2] = {out_[0] + offset, out_[1] + offset};
            if (nfx_ == 0 || nfx_ > kMaxEffectBuffers) {
                // Drivers without buffers of their own for the effects get reverb and chorus
                // mixed in.
                float* mixed[4] = {out[0], out[1], out[0], out[1]};
                fluid_synth_process(impl_.synth, frames, 4, mixed, 2, out);
            } else {
                float* fx[kMaxEffectBuffers];
                for (int i = 0; i < nfx_; ++i) {
                    fx[i] = fx_[i] + offset;
                }
                fluid_synth_process(impl_.synth, frames, nfx_, fx, 2, out);
            }
            impl_.synthFrames += static_cast<std::uint64_t>(frames);
        }
        void Apply(std::uint32_t message) override { mt::Apply(impl_.synth, message); }

      private:
        Impl& impl_;
        int nfx_;
        float** fx_;
        float** out_;
    };

    // The audio drivers' render function: each period up to each message's frame, the message,
    // and on; the limiter after it. Silence, once the last sound has rung out, is not rendered.
    // The period is taken to begin now, when the driver asks for it.
    static int RenderForDriver(void* data, int len, int nfx, float* fx[], int nout, float* out[]) {
        return static_cast<Impl*>(data)->RenderPeriodAt(MonotonicNs(), len, nfx, fx, nout, out);
    }

    // The JACK stream's: the period is the server's cycle, which began at cycleStartNs. The
    // thread wakes some way into the cycle, later on a busy machine or while the program starts
    // (its window being made, the soundfont decoded), and the stream's clock would have to
    // learn the line through that jitter; the cycle's own start lies on it.
    static int RenderForJack(void* data, int frames, float* left, float* right,
                             std::int64_t cycleStartNs) {
        float* out[] = {left, right};
        return static_cast<Impl*>(data)->RenderPeriodAt(cycleStartNs, frames, 0, nullptr, 2, out);
    }

    // One period of len frames that began at now (CLOCK_MONOTONIC ns), on the driver's thread.
    int RenderPeriodAt(std::int64_t now, int len, int nfx, float* fx[], int nout, float* out[]) {
        if (nout < 2 || len <= 0) {
            return FLUID_FAILED;
        }
        clock.Update(streamFrames, now);
        const auto frames = static_cast<std::size_t>(len);
        std::fill_n(out[0], frames, 0.0f);
        std::fill_n(out[1], frames, 0.0f);
        for (int i = 0; i < nfx && i < kMaxEffectBuffers; ++i) {
            std::fill_n(fx[i], frames, 0.0f);
        }
        if (activity.Quiet() && ring.Empty()) {
            streamFrames += frames;
            return FLUID_OK;
        }
        DriverPeriod period(*this, nfx, fx, out);
        RenderPeriod(ring, clock, streamFrames, len, kSynthBlockFrames,
                     static_cast<int>(synthFrames % kSynthBlockFrames), period, &gridAnchor);
        streamFrames += frames;
        limiter.Process(out[0], out[1], len);
        activity.Period(streamFrames, fluid_synth_get_active_voice_count(synth), now);
        return FLUID_OK;
    }

    // On the PulseAudio stream's thread after each period: whether the stream may stand still.
    static bool IdleNow(void* data) {
        auto* impl = static_cast<Impl*>(data);
        return impl->activity.MayStandStill(!impl->ring.Empty(), MonotonicNs(),
                                            impl->options.idleAfterSilence);
    }

    // With no audio thread running: the synthesizer renders at the rate of a JACK server that
    // runs at another than its own. fluidsynth keeps the call for just this (its own JACK driver
    // makes it), though it is marked as going.
    void SetSynthRate(double rate) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        fluid_synth_set_sample_rate(synth, static_cast<float>(rate));
#pragma GCC diagnostic pop
    }

    bool OutputOpen() const {
        return driver != nullptr || pulse != nullptr || jack != nullptr;
    }

    // With the mutex held: the open output goes, its audio thread first.
    void DeleteOutput() {
        if (driver != nullptr) {
            delete_fluid_audio_driver(driver);
            driver = nullptr;
        }
        pulse.reset();
        jack.reset();
    }

    // After a message was queued, with the output's audio thread running: a stream standing
    // still while idle plays on.
    void WakeOutput() {
        if (pulse != nullptr) {
            pulse->Wake();
        }
    }

    // Opens the first driver of the list that works, with the mutex held and no audio thread
    // running; the name of the one opened, empty when none opens.
    std::string OpenDriver(const std::vector<std::string>& names) {
        clock = StreamClock(kSampleRate);
        activity.Restart(MonotonicNs());
        return OpenFirstDriver(names, *this);
    }

    // One driver of OpenDriver's list; on success the output is open and running.
    bool Open(const std::string& name) override {
        if (name == "jack") {
            // Our own stream on the program's JACK client; none when no server runs (it is
            // never started behind the user's back).
            jack = JackStream::Open(&Impl::RenderForJack, this);
            if (jack == nullptr) {
                return false;
            }
            // Before the first period: the server's rate is the stream's, the synthesizer
            // renders at it.
            const double rate = jack->SampleRate();
            if (rate != kSampleRate) {
                SetSynthRate(rate);
            }
            clock = StreamClock(rate);
            if (!jack->Start()) {
                jack.reset();
                return false;
            }
            running.store(true);
            return true;
        }
        if (fluid_settings_setstr(settings, "audio.driver", name.c_str()) != FLUID_OK) {
            return false;  // not a driver this fluidsynth was built with
        }
        const int periodFrames = DriverPeriodFrames(name, options);
        fluid_settings_setint(settings, "audio.period-size", periodFrames);
        if (name == "pulseaudio") {
            PulseStream::Settings stream;
            stream.sampleRate = kSampleRate;
            stream.periodFrames = periodFrames;
            stream.clientName = options.clientName;
            int priority = 0;
            if (fluid_settings_getint(settings, "audio.realtime-prio", &priority) == FLUID_OK) {
                stream.realtimePriority = priority;
            }
            if (options.idleAfterSilence.count() > 0) {
                stream.idle = &Impl::IdleNow;
            }
            pulse = PulseStream::Open(stream, &Impl::RenderForDriver, this);
            if (pulse == nullptr) {
                return false;
            }
            running.store(true);
            return true;
        }
        {
            const AlsaQuiet alsaQuiet;
            driver = new_fluid_audio_driver2(settings, &Impl::RenderForDriver, this);
            if (driver == nullptr && name == "file") {
                // The file driver takes no render function; it records the synthesizer as it
                // is, without the limiter, and plays each message at once.
                driver = new_fluid_audio_driver(settings, synth);
            }
        }
        if (driver == nullptr) {
            return false;
        }
        running.store(true);
        return true;
    }

    // With the mutex held: a paused stream starts again, through the driver it paused, whose
    // latency the queued messages were stamped with.
    bool Resume() {
        return !OpenDriver({driverName}).empty();
    }

    // With the mutex held: stops the audio thread; what it had queued is dropped.
    void CloseDriver() {
        running.store(false);
        DeleteOutput();
        while (ring.Peek() != nullptr) {
            ring.Pop();
        }
    }

    // The pausing thread: once a second it looks whether the stream has been silent long enough
    // (at once for a synthesizer no longer chosen, after options.pauseAfterSilence for the
    // chosen one); and it starts a paused stream again when the choice is made again.
    void PauseWhenSilent() {
        std::unique_lock lock(driverMutex);
        while (!stopPauser) {
            // A stream on JACK is looked at more often, so that it follows a new name of the
            // program before the MIDI ports, which share its client, give up waiting for it.
            pauseWake.wait_for(lock, jack != nullptr ? kRenameCheck : kPauseCheck,
                               [this] { return stopPauser || resumeWanted || checkWanted; });
            checkWanted = false;
            if (stopPauser) {
                continue;
            }
            if (resumeWanted) {
                resumeWanted = false;
                if (!OutputOpen()) {
                    // Without an output now the next message tries again and says why it fails.
                    Resume();
                }
                resuming.store(false);
                continue;
            }
            if (!OutputOpen() || !running.load()) {
                continue;
            }
            if (jack != nullptr && jack->ServerGone()) {
                // The server went: the stream lets go of the program's client, so that a server
                // started again is found by the next message.
                running.store(false);
                DeleteOutput();
                continue;
            }
            if (jack != nullptr && jack->Renamed()) {
                // The program has been given another name (a session's): the ports move to the
                // client of that name, as the MIDI ports do. The stream keeps running meanwhile,
                // so a message sent now only waits in the queue and plays from the new ports;
                // without them the next message opens the stream again.
                jack.reset();
                if (!Open("jack")) {
                    running.store(false);
                }
                continue;
            }
            const std::int64_t since = activity.LastActivityNs();
            if (!activity.MayClose(chosen.load(), !ring.Empty(), since, MonotonicNs(),
                                   options.pauseAfterSilence)) {
                continue;
            }
            // Send queues first and then looks at running; this side clears running first and
            // then looks at the queue, so one of them sees the other and no message is left
            // behind in a stopped stream.
            running.store(false);
            if (!ring.Empty() || activity.LastActivityNs() != since) {
                running.store(true);
                continue;
            }
            DeleteOutput();
        }
    }

    ~Impl() {
        {
            const std::lock_guard lock(driverMutex);
            stopPauser = true;
        }
        pauseWake.notify_all();
        if (pauser.joinable()) {
            pauser.join();
        }
        // The driver's thread renders from the synthesizer, so it goes first.
        DeleteOutput();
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
    if (fluid_synth_sfload(impl_->synth, FileName(soundfont).c_str(), 1) == FLUID_FAILED) {
        throw std::runtime_error("Cannot load the soundfont " + FileName(soundfont));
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
    {
        const std::lock_guard lock(impl_->driverMutex);
        if (!impl_->running.load() || impl_->driverName == "file") {
            // No audio thread renders (none open, or paused), or the file driver's, which takes
            // calls from any thread.
            fluid_synth_system_reset(impl_->synth);
            return;
        }
    }
    Send(0xFF, std::chrono::nanoseconds{0});
}

bool GmSynth::Play(std::uint32_t message) {
    if (!WellFormed(message)) {
        return false;
    }
    Apply(impl_->synth, message);
    return true;
}

bool GmSynth::Send(std::uint32_t message, std::chrono::nanoseconds due) {
    return SendOnGrid(message, due, 0, std::chrono::nanoseconds{0});
}

bool GmSynth::SendOnGrid(std::uint32_t message, std::chrono::nanoseconds due, std::uint64_t grid,
                         std::chrono::nanoseconds offset) {
    if (!WellFormed(message)) {
        return false;
    }
    Impl& impl = *impl_;
    if (impl.driverName.empty() || impl.driverName == "file") {
        // No render function of ours runs: the message plays now.
        Apply(impl.synth, message);
        return true;
    }
    const std::int64_t now = MonotonicNs();
    impl.activity.Sent(now);
    TimedMessage timed = Stamp(message, due.count(), now, impl.latency.count());
    timed.grid = grid;
    timed.gridOffsetNs = offset.count();
    if (!impl.ring.Push(timed)) {
        return false;
    }
    if (impl.running.load()) {
        // Seen running after the message was queued: the pausing thread, which clears running
        // before it looks at the queue, leaves the output open.
        impl.WakeOutput();
    } else if (!impl.resuming.load()) {
        // Paused after silence: the stream starts again and plays what is queued, late. While
        // the pausing thread starts it (Play asked for it) the message waits in the queue: a
        // tick never waits for an audio client to be made.
        const std::lock_guard lock(impl.driverMutex);
        if (!impl.running.load()) {
            if (impl.OutputOpen()) {
                impl.running.store(true);  // the pause was called off
                impl.WakeOutput();
            } else if (!impl.Resume()) {
                return false;  // stays queued; the next message tries again
            }
        } else {
            impl.WakeOutput();
        }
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

std::chrono::nanoseconds GmSynth::LatencyFor(const std::string& driver,
                                             const SynthAudioOptions& options) {
    return DriverLatency(driver, options, kSampleRate);
}

bool GmSynth::StartAudio(const SynthAudioOptions& options) {
    Impl& impl = *impl_;
    const std::lock_guard lock(impl.driverMutex);
    if (!impl.driverName.empty()) {
        return true;
    }
    impl.options = options;
    fluid_settings_t* settings = impl.settings;
    fluid_settings_setint(settings, "audio.periods", options.periods);
    if (!options.filePath.empty()) {
        fluid_settings_setstr(settings, "audio.file.name", FileName(options.filePath).c_str());
    }
    impl.driverName = impl.OpenDriver(options.drivers);
    if (impl.driverName.empty()) {
        return false;
    }
    impl.latency = LatencyFor(impl.driverName, options);
    if (impl.driverName != "file") {
        impl.stopPauser = false;
        impl.resumeWanted = false;
        impl.pauser = std::thread([&impl] { impl.PauseWhenSilent(); });
    }
    return true;
}

void GmSynth::SetChosen(bool chosen) {
    Impl& impl = *impl_;
    const std::lock_guard lock(impl.driverMutex);
    impl.chosen.store(chosen);
    if (chosen && impl.pulse != nullptr) {
        // Play: a stream standing still plays on before the first note is sent.
        impl.activity.Sent(MonotonicNs());
        impl.pulse->Wake();
    }
    if (chosen && !impl.OutputOpen() && !impl.driverName.empty()) {
        // Started on the pausing thread: the caller (the window, at Play) does not wait for it.
        impl.resumeWanted = true;
        impl.resuming.store(true);
        impl.pauseWake.notify_all();
    } else if (!chosen) {
        impl.checkWanted = true;
        impl.pauseWake.notify_all();
    }
}

void GmSynth::StopAudio() {
    Impl& impl = *impl_;
    {
        const std::lock_guard lock(impl.driverMutex);
        impl.stopPauser = true;
    }
    impl.pauseWake.notify_all();
    if (impl.pauser.joinable()) {
        impl.pauser.join();
    }
    const std::lock_guard lock(impl.driverMutex);
    impl.CloseDriver();
    impl.driverName.clear();
    impl.latency = std::chrono::nanoseconds{0};
    impl.activity.Silenced();
}

const std::string& GmSynth::AudioDriver() const {
    return impl_->driverName;
}

std::chrono::nanoseconds GmSynth::Latency() const {
    return impl_->latency;
}

bool GmSynth::StreamRunning() const {
    return impl_->running.load();
}

bool GmSynth::StreamIdle() const {
    const std::lock_guard lock(impl_->driverMutex);
    return impl_->pulse != nullptr && impl_->pulse->Corked();
}

unsigned long GmSynth::IdleTimes() const {
    const std::lock_guard lock(impl_->driverMutex);
    return impl_->pulse != nullptr ? impl_->pulse->Corks() : 0;
}

int GmSynth::ActiveVoices() const {
    return impl_->activity.ActiveVoices();
}

}  // namespace mt
