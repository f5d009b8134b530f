#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "midi/MidiInputQueue.h"
#include "sequencer/MidiSender.h"

namespace mt {

// Result codes of the MIDI platform layer. 0 is success. The numbers follow the system MIDI
// functions of Windows, so that the back end over those functions (midi/platform/winmm/) passes
// their results on unchanged and speaks the same codes as the others; each back end supplies a
// text for every code it can return.
enum MidiResultCode : std::uint32_t {
    kMidiOk = 0,
    kMidiError = 1,           // unspecified failure
    kMidiBadDeviceId = 2,     // no device with that identifier
    kMidiAllocated = 4,       // the device is in use by another program
    kMidiInvalidHandle = 5,   // the handle is null or no longer valid
    kMidiNoDriver = 6,        // the system's MIDI service is not running
    kMidiNoMemory = 7,        // out of memory
    kMidiInvalidParam = 11,   // a malformed message
    kMidiNotReady = 67,       // the device cannot take a message now
    kMidiNoDevice = 68,       // the device has gone away
    kMidiNoAudioOutput = 256  // a software device found no audio output to play through
};

// An open output as the platform hands it out; 0 means "not open".
using MidiOutHandle = std::uintptr_t;

// An open input as the platform hands it out; 0 means "not open".
using MidiInHandle = std::uintptr_t;

// OutChosen's "no device is chosen".
inline constexpr std::uint32_t kNoChosenDevice = 0xFFFFFFFF;

// What the system tells about one output device.
struct MidiOutCaps {
    // Product name in UTF-16, up to 32 code units; NUL-terminated only when shorter.
    char16_t szPname[32] = {};
};

// The operations the device set needs from the system. Implementations, one folder each under
// midi/platform: rtmidi/ (the ALSA sequencer), jack/ (JACK's ports through a client of our own),
// synth/ (the built-in synthesizer), winmm/ (Windows' multimedia MIDI functions); tests add
// scriptable fakes. Every operation reports by result code and never throws.
class MidiPlatform {
  public:
    virtual ~MidiPlatform() = default;

    // Number of output devices; identifiers are 0 .. count - 1.
    virtual std::uint32_t OutGetNumDevs() = 0;
    virtual std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) = 0;
    // The device's full name on the system (UTF-8), which finds the device again in a later
    // listing or a later run: JACK's "client:port", ALSA's "client name:port name" without the
    // numbers that change when the device is plugged in again. A system that names a device by
    // its caps name alone keeps this default, which has no other name to give (non-zero): the
    // device set then uses the caps name.
    virtual std::uint32_t OutGetPortName(std::uint32_t /*deviceId*/, std::string& /*name*/) {
        return kMidiError;
    }
    // On success stores a non-zero handle.
    virtual std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) = 0;
    // message: status in bits 0-7, data 1 in bits 8-15, data 2 in bits 16-23. due: when the
    // message is due on the engine's clock (kDueNow: at once). A back end that places messages
    // by time puts it at due plus its fixed latency; the others send at once.
    virtual std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) = 0;
    // OutShortMsg for a message of a played sequence, with its place on the sequence's grid (see
    // GridPosition). A back end with an audio clock of its own places it by that; the others send
    // it by due time, which is what this default does.
    virtual std::uint32_t OutShortMsgOnGrid(MidiOutHandle handle, std::uint32_t message,
                                            DueTime due, const GridPosition& at) {
        (void)at;
        return OutShortMsg(handle, message, due);
    }
    virtual std::uint32_t OutClose(MidiOutHandle handle) = 0;
    // A hint, not an open: the device the user has chosen to play on now (kNoChosenDevice: none),
    // in the numbering of the last OutGetNumDevs. A back end whose device takes long to get ready
    // (the built-in synthesizer's audio stream) readies it in the background, so that the first
    // send, which still opens the device, finds it ready; and frees what it readied once another
    // device is chosen. The others ignore it.
    virtual void OutChosen(std::uint32_t /*deviceId*/) {}
    // The frame clock the back end's output places messages on (a JACK server's: its rate and
    // the output's latency in frames), so that a sender can lay a line of frames on it from a
    // frame an input stamped. False where the back end has none, or not now (no server). Never
    // opens anything or waits.
    virtual bool OutFrameClock(FrameClock& /*clock*/) { return false; }

    // The input side: the system's MIDI sources (ports that send to us), each by its full name
    // as OutGetPortName gives it for outputs, so that a source is found again in a later listing
    // or run. A back end without inputs keeps these defaults: no sources, nothing to open.

    // Replaces names with the sources there are now, in the system's order.
    virtual std::uint32_t InGetSources(std::vector<std::string>& names) {
        names.clear();
        return kMidiOk;
    }
    // Opens the source with this full name; on success stores a non-zero handle, and from then
    // on until InClose the back end's receiving thread delivers every incoming short message
    // into queue (MidiInputQueue::Deliver), stamped where it arrived. kMidiBadDeviceId when no
    // source has that name. queue outlives the open input.
    virtual std::uint32_t InOpen(MidiInHandle& /*handle*/, const std::string& /*name*/,
                                 MidiInputQueue& /*queue*/) {
        return kMidiBadDeviceId;
    }
    // kMidiOk while the open source is there; kMidiNoDevice once it has gone (and kMidiNoDriver
    // once the system's MIDI service has): the handle stays open, and delivers nothing, until
    // InClose. Never waits.
    virtual std::uint32_t InStatus(MidiInHandle /*handle*/) { return kMidiInvalidHandle; }
    // Stops delivering: when it returns, the receiving thread no longer touches the queue.
    virtual std::uint32_t InClose(MidiInHandle /*handle*/) { return kMidiInvalidHandle; }

    // Fills text with the code's message and returns 0, or returns non-zero when the code has
    // no text.
    virtual std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) = 0;
};

}  // namespace mt
