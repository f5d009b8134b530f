#include "midi/platform/winmm/WinMmMidiPlatform.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <new>

#include "base/Utf16.h"
#include "midi/MidiInputQueue.h"
#include "midi/platform/winmm/WinMmFunctions.h"

namespace mt {

// The device set and every back end speak the library's codes; these are where they come from.
static_assert(kMidiOk == MMSYSERR_NOERROR);
static_assert(kMidiError == MMSYSERR_ERROR);
static_assert(kMidiBadDeviceId == MMSYSERR_BADDEVICEID);
static_assert(kMidiAllocated == MMSYSERR_ALLOCATED);
static_assert(kMidiInvalidHandle == MMSYSERR_INVALHANDLE);
static_assert(kMidiNoDriver == MMSYSERR_NODRIVER);
static_assert(kMidiNoMemory == MMSYSERR_NOMEM);
static_assert(kMidiInvalidParam == MMSYSERR_INVALPARAM);
static_assert(kMidiNotReady == MIDIERR_NOTREADY);
static_assert(kMidiNoDevice == MIDIERR_NODEVICE);
// A handle travels through the device set as an integer and must come back whole.
static_assert(sizeof(MidiOutHandle) >= sizeof(HMIDIOUT));
static_assert(std::size(MidiOutCaps{}.szPname) == std::size(MIDIOUTCAPSW{}.szPname));

namespace {

HMIDIOUT ToSystem(MidiOutHandle handle) {
    return reinterpret_cast<HMIDIOUT>(handle);
}

// How many bytes of the packed word make the message its status byte starts; the queue refuses
// what is not a whole short message.
std::size_t ShortMessageLength(std::uint8_t status) {
    if (status < 0xF0) {
        return (status & 0xE0) == 0xC0 ? 2 : 3;
    }
    if (status == 0xF1 || status == 0xF3) {
        return 2;
    }
    if (status == 0xF2) {
        return 3;
    }
    return 1;
}

}  // namespace

struct WinMmMidiPlatform::OpenInput {
    MidiInputQueue* queue = nullptr;
    std::string name;
    HMIDIIN system = nullptr;
};

namespace {

// The library's thread: a short message, stamped now on the clock due times are on (the
// performance counter), into the open input's queue. Nothing here waits or allocates, as the
// library allows only a few calls from its callback.
void CALLBACK OnInput(HMIDIIN /*input*/, UINT message, DWORD_PTR instance, DWORD_PTR packed,
                      DWORD_PTR /*milliseconds*/) {
    if (message != MIM_DATA || instance == 0) {
        return;  // open, close, and the long (system exclusive) data no buffer was given for
    }
    const DueTime arrival =
        std::chrono::duration_cast<DueTime>(std::chrono::steady_clock::now().time_since_epoch());
    const std::uint8_t bytes[3] = {static_cast<std::uint8_t>(packed & 0xFF),
                                   static_cast<std::uint8_t>((packed >> 8) & 0xFF),
                                   static_cast<std::uint8_t>((packed >> 16) & 0xFF)};
    auto* input = reinterpret_cast<WinMmMidiPlatform::OpenInput*>(instance);
    input->queue->Deliver(bytes, ShortMessageLength(bytes[0]), arrival);
}

}  // namespace

WinMmMidiPlatform::WinMmMidiPlatform() : WinMmMidiPlatform(WinMmFunctions{}) {}

WinMmMidiPlatform::WinMmMidiPlatform(const WinMmFunctions& functions)
    : functions_(std::make_unique<WinMmFunctions>(functions)) {}

WinMmMidiPlatform::~WinMmMidiPlatform() {
    while (!inputs_.empty()) {
        InClose(inputs_.begin()->first);
    }
}

std::uint32_t WinMmMidiPlatform::OutGetNumDevs() {
    return functions_->GetNumDevs();
}

std::uint32_t WinMmMidiPlatform::OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) {
    MIDIOUTCAPSW system{};
    const MMRESULT result = functions_->GetDevCaps(deviceId, &system, sizeof system);
    if (result == MMSYSERR_NOERROR) {
        // All 32 units: a name that fills the field has no NUL, and the set cuts at the first one.
        caps = MidiOutCaps{};
        std::transform(std::begin(system.szPname), std::end(system.szPname), caps.szPname,
                       [](WCHAR unit) { return static_cast<char16_t>(unit); });
    }
    return result;
}

std::uint32_t WinMmMidiPlatform::OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) {
    HMIDIOUT opened = nullptr;
    const MMRESULT result = functions_->Open(&opened, deviceId, 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR) {
        handle = reinterpret_cast<MidiOutHandle>(opened);
    }
    return result;
}

std::uint32_t WinMmMidiPlatform::OutShortMsg(MidiOutHandle handle, std::uint32_t message,
                                             DueTime /*due*/) {
    return functions_->ShortMsg(ToSystem(handle), message);
}

std::uint32_t WinMmMidiPlatform::OutClose(MidiOutHandle handle) {
    return functions_->Close(ToSystem(handle));
}

std::uint32_t WinMmMidiPlatform::GetErrorText(std::uint32_t code, std::u16string& text) {
    // The longest text the library gives, with its NUL.
    WCHAR buffer[MAXERRORLENGTH] = {};
    const MMRESULT result = functions_->GetErrorText(code, buffer, MAXERRORLENGTH);
    if (result == MMSYSERR_NOERROR) {
        const WCHAR* end = std::find(std::cbegin(buffer), std::cend(buffer), L'\0');
        text.assign(std::cbegin(buffer), end);
    }
    return result;
}

bool WinMmMidiPlatform::ListSources(std::vector<std::string>& names) const {
    names.clear();
    const UINT count = functions_->InGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        MIDIINCAPSW caps{};
        if (functions_->InGetDevCaps(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
            return false;
        }
        // All 32 units: a name that fills the field has no NUL.
        const WCHAR* end = std::find(std::cbegin(caps.szPname), std::cend(caps.szPname), L'\0');
        names.push_back(Utf16ToUtf8(std::u16string(std::cbegin(caps.szPname), end)));
    }
    return true;
}

std::uint32_t WinMmMidiPlatform::InGetSources(std::vector<std::string>& names) {
    try {
        if (!ListSources(names)) {
            names.clear();  // a source the system cannot describe is left out with the rest
        }
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        names.clear();
        return kMidiNoMemory;
    }
}

std::uint32_t WinMmMidiPlatform::InOpen(MidiInHandle& handle, const std::string& name,
                                        MidiInputQueue& queue) {
    try {
        std::vector<std::string> names;
        ListSources(names);
        const auto found = std::find(names.begin(), names.end(), name);
        if (found == names.end()) {
            return kMidiBadDeviceId;
        }
        auto input = std::make_unique<OpenInput>();
        input->queue = &queue;
        input->name = name;
        const UINT id = static_cast<UINT>(found - names.begin());
        MMRESULT result =
            functions_->InOpen(&input->system, id, reinterpret_cast<DWORD_PTR>(&OnInput),
                               reinterpret_cast<DWORD_PTR>(input.get()), CALLBACK_FUNCTION);
        if (result != MMSYSERR_NOERROR) {
            return result;
        }
        result = functions_->InStart(input->system);
        if (result != MMSYSERR_NOERROR) {
            functions_->InClose(input->system);
            return result;
        }
        const MidiInHandle opened = nextInput_++;
        inputs_.emplace(opened, std::move(input));
        handle = opened;
        return kMidiOk;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    }
}

std::uint32_t WinMmMidiPlatform::InStatus(MidiInHandle handle) {
    const auto found = inputs_.find(handle);
    if (found == inputs_.end()) {
        return kMidiInvalidHandle;
    }
    // An unplugged device says nothing on its handle; it is gone once the system no longer
    // lists a source of its name.
    try {
        std::vector<std::string> names;
        if (!ListSources(names)) {
            return kMidiNoDevice;
        }
        return std::find(names.begin(), names.end(), found->second->name) != names.end()
                   ? kMidiOk
                   : kMidiNoDevice;
    } catch (const std::bad_alloc&) {
        return kMidiNoMemory;
    }
}

std::uint32_t WinMmMidiPlatform::InClose(MidiInHandle handle) {
    const auto found = inputs_.find(handle);
    if (found == inputs_.end()) {
        return kMidiInvalidHandle;
    }
    // Once the handle is closed the library calls back no more, so the record may go. A
    // device that has gone refuses the reset; its handle is closed all the same.
    functions_->InReset(found->second->system);
    functions_->InClose(found->second->system);
    inputs_.erase(found);
    return kMidiOk;
}

}  // namespace mt
