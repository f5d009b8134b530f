#include "midi/MidiListener.h"

#include <chrono>
#include <utility>

#include "base/Utf16.h"

namespace mt {

MidiListener::MidiListener(MidiPlatform& platform, std::function<std::int64_t()> nowMs,
                           MidiInputWaker* waker)
    : platform_(platform), nowMs_(std::move(nowMs)), queue_(std::make_unique<MidiInputQueue>()) {
    if (!nowMs_) {
        nowMs_ = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    queue_->SetWaker(waker);
}

MidiListener::~MidiListener() {
    CloseInput();
}

std::vector<std::string> MidiListener::Sources() {
    std::vector<std::string> names;
    if (platform_.InGetSources(names) != kMidiOk) {
        names.clear();
    }
    return names;
}

void MidiListener::CloseInput() {
    if (handle_ != 0) {
        // Nothing a close may say leaves the input delivering.
        platform_.InClose(handle_);
        handle_ = 0;
    }
}

std::uint32_t MidiListener::OpenChosen() {
    MidiInHandle opened = 0;
    const std::uint32_t code = platform_.InOpen(opened, chosen_, *queue_);
    if (code == kMidiOk) {
        handle_ = opened;
    }
    return code;
}

std::string MidiListener::ErrorText(std::uint32_t code) {
    std::u16string text;
    if (platform_.GetErrorText(code, text) == kMidiOk && !text.empty()) {
        return "The MIDI input \"" + chosen_ + "\" cannot be opened: " + Utf16ToUtf8(text);
    }
    return "The MIDI input \"" + chosen_ + "\" cannot be opened (error " + std::to_string(code) +
           ").";
}

std::string MidiListener::Choose(const std::string& name) {
    CloseInput();
    chosen_ = name;
    nextCheckMs_ = nowMs_() + kCheckIntervalMs;
    if (chosen_.empty()) {
        return {};
    }
    const std::uint32_t code = OpenChosen();
    // A source that is not there now is no failure: it is opened once it appears.
    if (code == kMidiOk || code == kMidiBadDeviceId) {
        return {};
    }
    return ErrorText(code);
}

std::string MidiListener::Service(const std::function<void(const MidiInputMessage&)>& each) {
    MidiInputMessage message;
    while (queue_->Pop(message)) {
        if (each) {
            each(message);
        }
    }
    if (chosen_.empty()) {
        return {};
    }
    const std::int64_t now = nowMs_();
    if (now < nextCheckMs_) {
        return {};
    }
    nextCheckMs_ = now + kCheckIntervalMs;
    if (handle_ != 0) {
        const std::uint32_t status = platform_.InStatus(handle_);
        if (status == kMidiOk) {
            return {};
        }
        CloseInput();
        return "The MIDI input \"" + chosen_ +
               "\" has gone away; it is opened again when it returns.";
    }
    // Gone or not there yet: opened again once it is listed.
    const std::vector<std::string> sources = Sources();
    for (const std::string& source : sources) {
        if (source == chosen_) {
            OpenChosen();
            break;
        }
    }
    return {};
}

}  // namespace mt
