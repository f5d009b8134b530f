#include "midi/CompositeMidiPlatform.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace mt {

// The parts are first counted when a device is asked for, not when the composite is made:
// listing a part may open a client of its system (JACK's), and a session manager names that
// client only once the program has joined its session.
CompositeMidiPlatform::CompositeMidiPlatform(std::vector<std::unique_ptr<MidiPlatform>> parts)
    : parts_(std::move(parts)) {}

void CompositeMidiPlatform::CountDevices() {
    counts_.clear();
    for (const auto& part : parts_) {
        counts_.push_back(part->OutGetNumDevs());
    }
}

MidiPlatform* CompositeMidiPlatform::FindPart(std::uint32_t& deviceId) {
    if (counts_.size() != parts_.size()) {
        CountDevices();
    }
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (deviceId < counts_[i]) {
            return parts_[i].get();
        }
        deviceId -= counts_[i];
    }
    return nullptr;
}

std::uint32_t CompositeMidiPlatform::Result(MidiPlatform* source, std::uint32_t code) {
    if (code != kMidiOk) {
        codeSource_[code] = source;
    }
    return code;
}

void CompositeMidiPlatform::OutChosen(std::uint32_t deviceId) {
    if (counts_.size() != parts_.size()) {
        CountDevices();
    }
    std::uint32_t first = 0;
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const bool owned =
            deviceId != kNoChosenDevice && deviceId >= first && deviceId - first < counts_[i];
        parts_[i]->OutChosen(owned ? deviceId - first : kNoChosenDevice);
        first += counts_[i];
    }
}

bool CompositeMidiPlatform::OutFrameClock(FrameClock& clock) {
    for (const auto& part : parts_) {
        if (part->OutFrameClock(clock)) {
            return true;
        }
    }
    return false;
}

std::uint32_t CompositeMidiPlatform::OutGetNumDevs() {
    CountDevices();
    return std::accumulate(counts_.begin(), counts_.end(), std::uint32_t{0});
}

std::uint32_t CompositeMidiPlatform::OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) {
    MidiPlatform* part = FindPart(deviceId);
    if (part == nullptr) {
        return Result(nullptr, kMidiBadDeviceId);
    }
    return Result(part, part->OutGetDevCaps(deviceId, caps));
}

std::uint32_t CompositeMidiPlatform::OutGetPortName(std::uint32_t deviceId, std::string& name) {
    MidiPlatform* part = FindPart(deviceId);
    if (part == nullptr) {
        return Result(nullptr, kMidiBadDeviceId);
    }
    // Not a failure to word: a part without full names simply has none.
    return part->OutGetPortName(deviceId, name);
}

std::uint32_t CompositeMidiPlatform::OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) {
    MidiPlatform* part = FindPart(deviceId);
    if (part == nullptr) {
        return Result(nullptr, kMidiBadDeviceId);
    }
    MidiOutHandle own = 0;
    const std::uint32_t code = part->OutOpen(own, deviceId);
    if (code == kMidiOk) {
        handle = ++lastHandle_;
        open_[handle] = {part, own};
    }
    return Result(part, code);
}

std::uint32_t CompositeMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message,
                                                 DueTime due) {
    const auto found = open_.find(handle);
    if (found == open_.end()) {
        return Result(nullptr, kMidiInvalidHandle);
    }
    const OpenOutput& output = found->second;
    return Result(output.part, output.part->OutShortMsg(output.handle, message, due));
}

std::uint32_t CompositeMidiPlatform::OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message,
                                                       DueTime due, const GridPosition& at) {
    const auto found = open_.find(handle);
    if (found == open_.end()) {
        return Result(nullptr, kMidiInvalidHandle);
    }
    const OpenOutput& output = found->second;
    return Result(output.part, output.part->OutShortMsgOnGrid(output.handle, message, due, at));
}

std::uint32_t CompositeMidiPlatform::OutClose(MidiOutHandle handle) {
    const auto found = open_.find(handle);
    if (found == open_.end()) {
        return Result(nullptr, kMidiInvalidHandle);
    }
    const OpenOutput output = found->second;
    const std::uint32_t code = output.part->OutClose(output.handle);
    // A refused close leaves the output open, as it is in the part.
    if (code == kMidiOk) {
        open_.erase(found);
    }
    return Result(output.part, code);
}

std::uint32_t CompositeMidiPlatform::InGetSources(std::vector<std::string>& names) {
    names.clear();
    std::vector<std::string> own;
    for (const auto& part : parts_) {
        if (part->InGetSources(own) == kMidiOk) {
            names.insert(names.end(), own.begin(), own.end());
        }
    }
    return kMidiOk;
}

std::uint32_t CompositeMidiPlatform::InOpen(MidiInHandle& handle, const std::string& name,
                                            MidiInputQueue& queue) {
    std::vector<std::string> own;
    for (const auto& part : parts_) {
        if (part->InGetSources(own) != kMidiOk ||
            std::find(own.begin(), own.end(), name) == own.end()) {
            continue;
        }
        MidiInHandle opened = 0;
        const std::uint32_t code = part->InOpen(opened, name, queue);
        if (code == kMidiOk) {
            handle = ++lastInHandle_;
            openInputs_[handle] = {part.get(), opened};
        }
        return Result(part.get(), code);
    }
    return Result(nullptr, kMidiBadDeviceId);
}

std::uint32_t CompositeMidiPlatform::InStatus(MidiInHandle handle) {
    const auto found = openInputs_.find(handle);
    if (found == openInputs_.end()) {
        return Result(nullptr, kMidiInvalidHandle);
    }
    return Result(found->second.part, found->second.part->InStatus(found->second.handle));
}

std::uint32_t CompositeMidiPlatform::InClose(MidiInHandle handle) {
    const auto found = openInputs_.find(handle);
    if (found == openInputs_.end()) {
        return Result(nullptr, kMidiInvalidHandle);
    }
    const OpenInput input = found->second;
    openInputs_.erase(found);
    return Result(input.part, input.part->InClose(input.handle));
}

std::uint32_t CompositeMidiPlatform::GetErrorText(std::uint32_t code, std::u16string& text) {
    const auto source = codeSource_.find(code);
    if (source != codeSource_.end() && source->second != nullptr) {
        return source->second->GetErrorText(code, text);
    }
    const bool own = source != codeSource_.end();
    // The composite's own failures are about identifiers and handles that no part has seen.
    if (own && code == kMidiBadDeviceId) {
        text = u"There is no MIDI output device with this number";
        return kMidiOk;
    }
    if (own && code == kMidiInvalidHandle) {
        text = u"This MIDI output handle is not open";
        return kMidiOk;
    }
    // A code nobody returned yet: the first part that knows a text for it.
    for (const auto& part : parts_) {
        if (part->GetErrorText(code, text) == kMidiOk) {
            return kMidiOk;
        }
    }
    return kMidiError;
}

}  // namespace mt
