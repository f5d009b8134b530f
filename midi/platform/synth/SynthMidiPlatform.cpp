#include "midi/platform/synth/SynthMidiPlatform.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "base/Utf16.h"

namespace mt {
namespace {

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
    return {driver.begin(), driver.end()};  // fluidsynth's driver names are ASCII
}

}  // namespace

SynthMidiPlatform::SynthMidiPlatform() : SynthMidiPlatform(SynthMidiPlatformOptions{}) {}

SynthMidiPlatform::SynthMidiPlatform(SynthMidiPlatformOptions options)
    : options_(std::move(options)), soundfont_(FirstExisting(options_.soundfonts)) {
    if (options_.preload && !soundfont_.empty()) {
        preloaded_ = std::async(std::launch::async,
                                [path = soundfont_] { return std::make_unique<GmSynth>(path); });
    }
}

// The members free the audio output and the synthesizer; a preload still running is waited for.
SynthMidiPlatform::~SynthMidiPlatform() = default;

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
    if (handle_ != 0) {
        return kMidiAllocated;
    }
    if (const std::uint32_t loaded = LoadSynth(); loaded != kMidiOk) {
        return loaded;
    }
    if (!synth_->StartAudio(options_.audio)) {
        // The synthesizer stays loaded: a later open may find an audio output (a JACK server
        // started meanwhile) without loading it again.
        return kMidiNoAudioOutput;
    }
    handle_ = ++lastHandle_;
    handle = handle_;
    return kMidiOk;
}

std::uint32_t SynthMidiPlatform::LoadSynth() {
    if (synth_) {
        return kMidiOk;
    }
    try {
        synth_ = preloaded_.valid() ? preloaded_.get() : std::make_unique<GmSynth>(soundfont_);
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    } catch (const std::exception&) {
        return kMidiError;
    }
}

std::uint32_t SynthMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message) {
    if (handle == 0 || handle != handle_) {
        return kMidiInvalidHandle;
    }
    return synth_->Play(message) ? kMidiOk : kMidiInvalidParam;
}

std::uint32_t SynthMidiPlatform::OutClose(MidiOutHandle handle) {
    if (handle == 0 || handle != handle_) {
        return kMidiInvalidHandle;
    }
    synth_.reset();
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

std::string SynthMidiPlatform::AudioDriver() const {
    return synth_ ? synth_->AudioDriver() : std::string{};
}

}  // namespace mt
