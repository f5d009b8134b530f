#include "tests/support/FakeMidiPlatform.h"

#include <algorithm>
#include <cstdio>

#include "base/Utf16.h"

namespace mt::test {
namespace {

const char* NameOf(FakeMidiPlatform::Op op) {
    switch (op) {
        case FakeMidiPlatform::Op::NumDevs:
            return "NumDevs";
        case FakeMidiPlatform::Op::DevCaps:
            return "DevCaps";
        case FakeMidiPlatform::Op::Open:
            return "Open";
        case FakeMidiPlatform::Op::ShortMsg:
            return "ShortMsg";
        case FakeMidiPlatform::Op::Close:
            return "Close";
        case FakeMidiPlatform::Op::ErrorText:
            return "ErrorText";
    }
    return "?";
}

std::string Hex(std::uintmax_t value, int digits) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "0x%0*jX", digits, value);
    return buffer;
}

}  // namespace

FakeMidiPlatform::FakeMidiPlatform()
    : errorTexts{
          {kMidiError, u"Unspecified error."},
          {kMidiBadDeviceId, u"The device identifier is out of range."},
          {kMidiAllocated, u"The device is already in use."},
          {kMidiInvalidHandle, u"The handle is not valid."},
          {kMidiNoDriver, u"No driver is installed."},
          {kMidiNoMemory, u"Out of memory."},
          {kMidiInvalidParam, u"A parameter is not valid."},
          {kMidiNotReady, u"The device is not ready."},
          {kMidiNoDevice, u"The device is gone."},
      } {}

void FakeMidiPlatform::AddDevice(std::string_view utf8Name) {
    devices.push_back(Utf8ToUtf16(utf8Name));
}

void FakeMidiPlatform::Script(Op op, std::vector<std::uint32_t> results) {
    auto& queue = scripted_[op];
    queue.insert(queue.end(), results.begin(), results.end());
}

std::uint32_t FakeMidiPlatform::Forced(Op op) {
    auto& queue = scripted_[op];
    if (!queue.empty()) {
        const std::uint32_t code = queue.front();
        queue.pop_front();
        return code;
    }
    const auto standing = always_.find(op);
    return standing == always_.end() ? kMidiOk : standing->second;
}

std::uint32_t FakeMidiPlatform::DeviceOf(MidiOutHandle handle) const {
    const auto found = handle_devices_.find(handle);
    return found == handle_devices_.end() ? 0xFFFFFFFFu : found->second;
}

std::uint32_t FakeMidiPlatform::OutGetNumDevs() {
    const auto count = static_cast<std::uint32_t>(devices.size());
    calls.push_back({Op::NumDevs, 0, 0, count, count});
    return count;
}

std::uint32_t FakeMidiPlatform::OutGetPortName(std::uint32_t deviceId, std::string& name) {
    if (deviceId >= devices.size()) {
        return kMidiBadDeviceId;
    }
    name = deviceId < portNames.size() ? portNames[deviceId] : Utf16ToUtf8(devices[deviceId]);
    return kMidiOk;
}

std::uint32_t FakeMidiPlatform::OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) {
    std::uint32_t result = Forced(Op::DevCaps);
    if (result == kMidiOk) {
        if (deviceId >= devices.size()) {
            result = kMidiBadDeviceId;
        } else {
            caps = MidiOutCaps{};
            const std::u16string& name = devices[deviceId];
            std::copy_n(name.begin(), std::min<std::size_t>(name.size(), std::size(caps.szPname)),
                        caps.szPname);
        }
    }
    calls.push_back({Op::DevCaps, deviceId, 0, 0, result});
    return result;
}

std::uint32_t FakeMidiPlatform::OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) {
    std::uint32_t result = Forced(Op::Open);
    MidiOutHandle opened = 0;
    if (result == kMidiOk) {
        if (deviceId >= devices.size()) {
            result = kMidiBadDeviceId;
        } else {
            opened = next_handle_++;
            open_handles_.insert(opened);
            handle_devices_[opened] = deviceId;
            handle = opened;
        }
    }
    calls.push_back({Op::Open, deviceId, opened, 0, result});
    return result;
}

std::uint32_t FakeMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message,
                                            DueTime due) {
    std::uint32_t result = Forced(Op::ShortMsg);
    if (result == kMidiOk && open_handles_.count(handle) == 0) {
        result = kMidiInvalidHandle;
    }
    calls.push_back({Op::ShortMsg, DeviceOf(handle), handle, message, result, due});
    return result;
}

std::uint32_t FakeMidiPlatform::OutClose(MidiOutHandle handle) {
    std::uint32_t result = Forced(Op::Close);
    if (result == kMidiOk) {
        if (open_handles_.count(handle) == 0) {
            result = kMidiInvalidHandle;
        } else {
            open_handles_.erase(handle);
        }
    }
    calls.push_back({Op::Close, DeviceOf(handle), handle, 0, result});
    return result;
}

std::uint32_t FakeMidiPlatform::GetErrorText(std::uint32_t code, std::u16string& text) {
    std::uint32_t result = Forced(Op::ErrorText);
    if (result == kMidiOk) {
        const auto found = errorTexts.find(code);
        if (found == errorTexts.end()) {
            result = kMidiBadDeviceId;  // what the system answers for a code it has no text for
        } else {
            text = found->second;
        }
    }
    calls.push_back({Op::ErrorText, 0, 0, code, result});
    return result;
}

void FakeMidiPlatform::RemoveSource(const std::string& name) {
    std::erase(sources, name);
    for (auto& [handle, input] : inputs_) {
        if (input.source == name) {
            input.gone = true;
        }
    }
}

void FakeMidiPlatform::ScriptInOpen(std::vector<std::uint32_t> results) {
    in_open_results_.insert(in_open_results_.end(), results.begin(), results.end());
}

bool FakeMidiPlatform::Inject(const std::string& source, std::vector<std::uint8_t> bytes,
                              DueTime arrival, bool hasFrame, std::uint32_t frame) {
    bool delivered = false;
    for (auto& [handle, input] : inputs_) {
        if (input.source == source && !input.gone) {
            delivered =
                input.queue->Deliver(bytes.data(), bytes.size(), arrival, hasFrame, frame) ||
                delivered;
        }
    }
    return delivered;
}

std::vector<std::string> FakeMidiPlatform::OpenInputs() const {
    std::vector<std::string> names;
    for (const auto& [handle, input] : inputs_) {
        names.push_back(input.source);
    }
    return names;
}

std::uint32_t FakeMidiPlatform::InGetSources(std::vector<std::string>& names) {
    names = sources;
    return kMidiOk;
}

std::uint32_t FakeMidiPlatform::InOpen(MidiInHandle& handle, const std::string& name,
                                       MidiInputQueue& queue) {
    std::uint32_t result = kMidiOk;
    if (!in_open_results_.empty()) {
        result = in_open_results_.front();
        in_open_results_.pop_front();
    } else if (std::find(sources.begin(), sources.end(), name) == sources.end()) {
        result = kMidiBadDeviceId;
    }
    std::string line = "InOpen " + name;
    if (result == kMidiOk) {
        handle = next_in_handle_++;
        inputs_[handle] = {name, &queue, false};
        line += " -> " + std::to_string(handle);
    } else {
        line += " = " + std::to_string(result);
    }
    inLog.push_back(line);
    return result;
}

std::uint32_t FakeMidiPlatform::InStatus(MidiInHandle handle) {
    const auto found = inputs_.find(handle);
    if (found == inputs_.end()) {
        return kMidiInvalidHandle;
    }
    return found->second.gone ? kMidiNoDevice : kMidiOk;
}

std::uint32_t FakeMidiPlatform::InClose(MidiInHandle handle) {
    inLog.push_back("InClose " + std::to_string(handle));
    return inputs_.erase(handle) == 1 ? kMidiOk : kMidiInvalidHandle;
}

std::vector<std::uint32_t> FakeMidiPlatform::SentTo(std::uint32_t deviceId) const {
    std::vector<std::uint32_t> words;
    for (const Call& call : calls) {
        if (call.op == Op::ShortMsg && call.result == kMidiOk && call.deviceId == deviceId) {
            words.push_back(call.value);
        }
    }
    return words;
}

std::vector<std::string> FakeMidiPlatform::Log() const {
    std::vector<std::string> lines;
    for (const Call& call : calls) {
        std::string line = NameOf(call.op);
        switch (call.op) {
            case Op::NumDevs:
                line += " -> " + std::to_string(call.result);
                break;
            case Op::DevCaps:
                line += " " + std::to_string(call.deviceId);
                break;
            case Op::Open:
                line += " " + std::to_string(call.deviceId);
                if (call.result == kMidiOk) {
                    line += " -> " + Hex(call.handle, 3);
                }
                break;
            case Op::ShortMsg:
                line += " " + Hex(call.handle, 3) + " " + Hex(call.value, 8);
                break;
            case Op::Close:
                line += " " + Hex(call.handle, 3);
                break;
            case Op::ErrorText:
                line += " " + std::to_string(call.value);
                break;
        }
        if (call.op != Op::NumDevs && call.result != kMidiOk) {
            line += " = " + std::to_string(call.result);
        }
        lines.push_back(line);
    }
    return lines;
}

int FakeMidiPlatform::CountOf(Op op) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [op](const Call& call) { return call.op == op; }));
}

}  // namespace mt::test
