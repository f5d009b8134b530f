#include "midi/platform/winmm/WinMmMidiPlatform.h"

#include <algorithm>
#include <cstddef>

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

}  // namespace

WinMmMidiPlatform::WinMmMidiPlatform() : WinMmMidiPlatform(WinMmFunctions{}) {}

WinMmMidiPlatform::WinMmMidiPlatform(const WinMmFunctions& functions)
    : functions_(std::make_unique<WinMmFunctions>(functions)) {}

WinMmMidiPlatform::~WinMmMidiPlatform() = default;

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

}  // namespace mt
