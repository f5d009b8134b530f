#include "midi/platform/synth/SynthMidiPlatform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Utf16.h"

namespace mt {
namespace {

// How often the background thread looks whether a synthesizer no longer chosen has fallen silent.
constexpr auto kUnloadCheck = std::chrono::milliseconds(500);

std::filesystem::path FirstExisting(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& path : candidates) {
        std::error_code error;
        // Follows links, so a dangling alternative link does not count.
        if (std::filesystem::is_regular_file(path, error)) {
            return path;
        }
    }
    return {};
}

// The load starts with the program, while its window is being made and first painted; on a busy
// machine it would take turns with that. Decoding a soundfont can wait a little instead.
void YieldToTheWindow() {
#if defined(__linux__)
    // Linux gives each thread a nice value of its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#elif defined(_WIN32)
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

std::u16string DriverTitle(const std::string& driver) {
    if (driver == "pulseaudio") {
        return u"PulseAudio";
    }
    if (driver == "alsa") {
        return u"ALSA";
    }
    if (driver == "jack") {
        return u"JACK";
    }
    if (driver == "wasapi") {
        return u"WASAPI";
    }
    if (driver == "dsound") {
        return u"DirectSound";
    }
    if (driver == "waveout") {
        return u"waveOut";
    }
    return {driver.begin(), driver.end()};  // fluidsynth's driver names are ASCII
}

}  // namespace

std::vector<std::filesystem::path> DefaultSoundfonts() {
#ifdef _WIN32
    // The program's folder, however long its name.
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) {
            return {};
        }
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    return {std::filesystem::path(program).parent_path() / "TimGM6mb.sf2"};
#else
    return {
        // Debian's alternative: the best General MIDI soundfont installed.
        "/usr/share/sounds/sf2/default-GM.sf2",
        "/usr/share/sounds/sf2/FluidR3_GM.sf2",
        "/usr/share/sounds/sf2/TimGM6mb.sf2",
        // Where Fedora and Arch put theirs.
        "/usr/share/soundfonts/default.sf2",
        "/usr/share/soundfonts/FluidR3_GM.sf2",
    };
#endif
}

SynthMidiPlatform::SynthMidiPlatform() : SynthMidiPlatform(SynthMidiPlatformOptions{}) {}

SynthMidiPlatform::SynthMidiPlatform(SynthMidiPlatformOptions options)
    : options_(std::move(options)), soundfont_(FirstExisting(options_.soundfonts)) {
    if (options_.preload) {
        StartLoad();
    }
}

SynthMidiPlatform::~SynthMidiPlatform() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workWanted_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
    // The synthesizer frees its audio output with itself.
}

void SynthMidiPlatform::StartLoad() {
    const std::lock_guard lock(mutex_);
    StartLoadLocked();
}

void SynthMidiPlatform::StartLoadLocked() {
    // A load that failed is not tried again.
    if (soundfont_.empty() || synth_ || loading_ || loadResult_ != kMidiOk || stopping_) {
        return;
    }
    loading_ = true;
    loadWanted_ = true;
    if (worker_.joinable()) {
        workWanted_.notify_all();
    } else {
        worker_ = std::thread([this] { Work(); });
    }
}

void SynthMidiPlatform::Work() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (loadWanted_) {
            loadWanted_ = false;
            lock.unlock();
            Load();
            lock.lock();
            continue;
        }
        if (UnloadDue()) {
            // Another device is chosen and the synthesizer has fallen silent: the soundfont goes
            // from memory until the synthesizer is chosen again. Freed without the lock (its
            // audio output ends first, which waits for the audio system); it counts as loaded
            // until it is gone, stream and all.
            std::unique_ptr<GmSynth> unloaded = std::move(synth_);
            audioOpen_ = false;
            freeing_ = true;
            lock.unlock();
            unloaded.reset();
#ifdef __GLIBC__
            // The decoder thread's arena keeps the soundfont's freed pages (about 10 MB) for a
            // next allocation that never comes there: give them back to the system.
            malloc_trim(0);
#endif
            lock.lock();
            freeing_ = false;
            continue;
        }
        workWanted_.wait_for(lock, kUnloadCheck, [this] {
            return stopping_ || startWanted_ || loadWanted_ || UnloadDue();
        });
        if (stopping_) {
            break;
        }
        if (!startWanted_) {
            continue;
        }
        startWanted_ = false;
        if (synth_ && chosen_ && synth_->AudioDriver().empty()) {
            // With the lock held, so that no message goes to a stream half made; only a send
            // right at the choice waits for it. Without an audio output here the first send
            // tries again and says why it fails.
            synth_->StartAudio(options_.audio);
        }
    }
}

bool SynthMidiPlatform::UnloadDue() const {
    return synth_ && told_ && !chosen_ && handle_ == 0 && !options_.keepLoaded &&
           (synth_->AudioDriver().empty() || !synth_->StreamRunning());
}

void SynthMidiPlatform::Load() {
    std::unique_ptr<GmSynth> synth;
    std::uint32_t result = kMidiOk;
    // Decoded on a thread of its own that yields to the window; this thread keeps its priority
    // for the audio output it opens next, whose thread inherits it.
    std::thread decoder([&] {
        YieldToTheWindow();
        try {
            synth =
                options_.load ? options_.load(soundfont_) : std::make_unique<GmSynth>(soundfont_);
            if (!synth) {
                result = kMidiError;
            }
        } catch (const std::bad_alloc&) {
            result = kMidiNoMemory;
        } catch (const std::exception&) {
            result = kMidiError;
        }
    });
    decoder.join();
    // The audio stream of the chosen synthesizer starts now, still in the background, so that
    // the first note finds it running and falls on its frame like every later one. Without an
    // audio output here the open tries again and says why it fails.
    bool chosen = false;
    {
        const std::lock_guard lock(mutex_);
        chosen = chosen_;
    }
    if (synth && chosen) {
        synth->StartAudio(options_.audio);
    }
    const std::lock_guard lock(mutex_);
    loading_ = false;
    loadResult_ = result;
    synth_ = std::move(synth);
    if (synth_ && !synth_->AudioDriver().empty()) {
        // Chosen elsewhere while the stream started.
        synth_->SetChosen(chosen_);
    }
    startWanted_ = chosen_ && !chosen;  // chosen while the stream was not started
    if (synth_ && handle_ != 0) {
        // Opened while the load ran: the held messages play now. Without an audio output they
        // cannot; the next send tries the output again and says why it fails.
        if (!StartAudioLocked()) {
            held_.clear();
        }
    } else {
        held_.clear();
    }
    loadDone_.notify_all();
}

void SynthMidiPlatform::OutChosen(std::uint32_t deviceId) {
    const bool chosen = deviceId == 0 && OutGetNumDevs() > 0;
    const std::lock_guard lock(mutex_);
    told_ = true;
    chosen_ = chosen;
    if (!synth_) {
        // The soundfont is loaded while the synthesizer is chosen; the load starts the stream
        // when it is done, if the device is chosen then.
        if (chosen) {
            StartLoadLocked();
        }
        return;
    }
    if (!chosen) {
        workWanted_.notify_all();  // it may go once silent
    }
    if (!synth_->AudioDriver().empty()) {
        synth_->SetChosen(chosen);
    } else if (chosen) {
        startWanted_ = true;
        workWanted_.notify_all();
    }
}

bool SynthMidiPlatform::StartAudioLocked() {
    if (!synth_->StartAudio(options_.audio)) {
        return false;
    }
    synth_->SetChosen(OpenCountsAsChosen());
    audioOpen_ = true;
    for (const std::uint32_t message : held_) {
        synth_->Send(message, kDueNow);
    }
    held_.clear();
    return true;
}

bool SynthMidiPlatform::WaitForLoad() {
    std::unique_lock lock(mutex_);
    loadDone_.wait(lock, [this] { return !loading_; });
    return synth_ != nullptr;
}

std::uint32_t SynthMidiPlatform::OutGetNumDevs() {
    return soundfont_.empty() ? 0 : 1;
}

std::uint32_t SynthMidiPlatform::OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) {
    if (deviceId >= OutGetNumDevs()) {
        return kMidiBadDeviceId;
    }
    caps = {};
    std::copy(std::begin(kDeviceName), std::end(kDeviceName), caps.szPname);
    return kMidiOk;
}

std::uint32_t SynthMidiPlatform::OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) {
    if (deviceId >= OutGetNumDevs()) {
        return kMidiBadDeviceId;
    }
    const std::lock_guard lock(mutex_);
    StartLoadLocked();
    if (handle_ != 0) {
        return kMidiAllocated;
    }
    if (loadResult_ != kMidiOk) {
        return loadResult_;
    }
    if (synth_ && !synth_->StartAudio(options_.audio)) {
        // The synthesizer stays loaded: a later open may find an audio output (a JACK server
        // started meanwhile).
        return kMidiNoAudioOutput;
    }
    if (synth_) {
        // Opened while another device is chosen: its stream pauses once quiet.
        synth_->SetChosen(OpenCountsAsChosen());
    }
    audioOpen_ = synth_ != nullptr;
    held_.clear();
    handle_ = ++lastHandle_;
    handle = handle_;
    return kMidiOk;
}

std::uint32_t SynthMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message,
                                             DueTime due) {
    return Send(handle, message, due, nullptr);
}

std::uint32_t SynthMidiPlatform::OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message,
                                                   DueTime due, const GridPosition& at) {
    return Send(handle, message, due, at.OnGrid() ? &at : nullptr);
}

std::uint32_t SynthMidiPlatform::Send(MidiOutHandle handle, std::uint32_t message, DueTime due,
                                      const GridPosition* at) {
    const std::lock_guard lock(mutex_);
    if (handle == 0 || handle != handle_) {
        return kMidiInvalidHandle;
    }
    if (!GmSynth::WellFormed(message)) {
        return kMidiInvalidParam;
    }
    if (loadResult_ != kMidiOk) {
        return loadResult_;
    }
    if (!synth_) {
        held_.push_back(message);
        return kMidiOk;
    }
    // The audio output could not be opened when the load finished; an output that has come
    // since (a JACK server started meanwhile) is taken now.
    if (!audioOpen_ && !StartAudioLocked()) {
        return kMidiNoAudioOutput;
    }
    const bool sent = at != nullptr ? synth_->SendOnGrid(message, due, at->Grid, at->Offset)
                                    : synth_->Send(message, due);
    if (!sent) {
        // A stream paused after silence that does not start again, or a full queue.
        return synth_->StreamRunning() ? kMidiNotReady : kMidiNoAudioOutput;
    }
    return kMidiOk;
}

std::uint32_t SynthMidiPlatform::OutClose(MidiOutHandle handle) {
    const std::lock_guard lock(mutex_);
    if (handle == 0 || handle != handle_) {
        return kMidiInvalidHandle;
    }
    if (synth_) {
        // The next open starts from silence, as a device opened anew would. The audio stream
        // goes on (it pauses by itself after a while of silence), so that the next open finds it
        // running.
        synth_->Reset();
    }
    audioOpen_ = false;
    held_.clear();
    handle_ = 0;
    return kMidiOk;
}

std::uint32_t SynthMidiPlatform::GetErrorText(std::uint32_t code, std::u16string& text) {
    switch (code) {
        case kMidiOk:
            text = u"No error";
            return kMidiOk;
        case kMidiError: {
            text = u"The built-in synthesizer cannot load its soundfont";
            // The file tells the user what to reinstall, when the whole text fits the 128 units
            // the device set's message allows.
            const std::u16string file = Utf8ToUtf16(soundfont_.string());
            if (!file.empty() && text.size() + 1 + file.size() < 128) {
                text += u" " + file;
            }
            return kMidiOk;
        }
        case kMidiBadDeviceId:
            text = u"The built-in synthesizer has no device with this number";
            return kMidiOk;
        case kMidiAllocated:
            text = u"The built-in synthesizer is already open";
            return kMidiOk;
        case kMidiInvalidHandle:
            text = u"The built-in synthesizer is not open under this handle";
            return kMidiOk;
        case kMidiNoMemory:
            text = u"Not enough memory for the built-in synthesizer";
            return kMidiOk;
        case kMidiInvalidParam:
            text = u"The built-in synthesizer cannot play a malformed MIDI message";
            return kMidiOk;
        case kMidiNotReady:
            text = u"The built-in synthesizer cannot take more messages now";
            return kMidiOk;
        case kMidiNoAudioOutput: {
            text = u"No audio output for the built-in synthesizer";
            const auto& drivers = options_.audio.drivers;
            for (std::size_t i = 0; i < drivers.size(); ++i) {
                text += (i == 0 ? u" (tried " : u", ") + DriverTitle(drivers[i]);
            }
            if (!drivers.empty()) {
                text += u")";
            }
            return kMidiOk;
        }
        default:
            return kMidiError;
    }
}

unsigned long SynthMidiPlatform::StreamIdleTimes() const {
    const std::lock_guard lock(mutex_);
    return synth_ ? synth_->IdleTimes() : 0;
}

bool SynthMidiPlatform::Loaded() const {
    const std::lock_guard lock(mutex_);
    return synth_ != nullptr || freeing_;
}

std::string SynthMidiPlatform::AudioDriver() const {
    const std::lock_guard lock(mutex_);
    return synth_ && audioOpen_ ? synth_->AudioDriver() : std::string{};
}

}  // namespace mt
