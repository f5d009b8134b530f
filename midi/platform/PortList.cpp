#include "midi/platform/PortList.h"

#include <exception>
#include <iterator>
#include <utility>

namespace mt {

void PortList::Begin() {
    entries_.clear();
    parts_.clear();
    listed_ = true;
}

void PortList::Add(std::string systemName, std::string fullName, PortNameParts parts, int tag) {
    entries_.push_back({std::move(systemName), std::move(fullName), {}, tag});
    parts_.push_back(std::move(parts));
}

void PortList::Finish() {
    const std::vector<std::u16string> shown = DeviceNames(parts_, std::size(MidiOutCaps{}.szPname));
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        entries_[i].shownName = shown[i];
    }
    parts_.clear();
}

void PortList::Clear() {
    entries_.clear();
    parts_.clear();
}

const PortList::Entry* PortList::At(std::uint32_t deviceId) const {
    return deviceId < entries_.size() ? &entries_[deviceId] : nullptr;
}

std::uint32_t PortList::Caps(std::uint32_t deviceId, MidiOutCaps& caps) const {
    const Entry* entry = At(deviceId);
    if (entry == nullptr) {
        return kMidiBadDeviceId;
    }
    caps = CapsShowing(entry->shownName);
    return kMidiOk;
}

std::uint32_t PortList::FullName(std::uint32_t deviceId, std::string& name) const {
    const Entry* entry = At(deviceId);
    if (entry == nullptr) {
        return kMidiBadDeviceId;
    }
    name = entry->fullName;
    return kMidiOk;
}

std::uint32_t PortListingPlatform::OutGetNumDevs() {
    try {
        ListPorts(ports_);
    } catch (const std::exception&) {
        ports_.Clear();
    }
    return ports_.Count();
}

std::uint32_t PortListingPlatform::OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) {
    return Ports().Caps(deviceId, caps);
}

std::uint32_t PortListingPlatform::OutGetPortName(std::uint32_t deviceId, std::string& name) {
    return Ports().FullName(deviceId, name);
}

const PortList& PortListingPlatform::Ports() {
    if (!ports_.Listed()) {
        OutGetNumDevs();
    }
    return ports_;
}

const char* CommonResultText(std::uint32_t code) {
    switch (code) {
        case kMidiBadDeviceId:
            return "There is no MIDI output device with this number.";
        case kMidiInvalidHandle:
            return "The MIDI output device is not open.";
        case kMidiNoDriver:
            return "The MIDI service of this device (ALSA sequencer or JACK server) is not "
                   "running.";
        case kMidiNoMemory:
            return "There is not enough memory for the MIDI output.";
        case kMidiInvalidParam:
            return "The MIDI message is not a complete short message.";
        case kMidiNoDevice:
            return "The MIDI output device is no longer there.";
        default:
            return nullptr;
    }
}

}  // namespace mt
