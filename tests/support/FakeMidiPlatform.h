#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "midi/MidiPlatform.h"

namespace mt::test {

// A MIDI platform for tests: devices with the names you give, every call logged with its exact
// arguments, and any result code you script. Unscripted calls behave like a well-behaved system:
// bad identifiers give kMidiBadDeviceId, unknown or null handles kMidiInvalidHandle.
class FakeMidiPlatform : public MidiPlatform {
  public:
    enum class Op { NumDevs, DevCaps, Open, ShortMsg, Close, ErrorText };

    struct Call {
        Op op;
        std::uint32_t deviceId = 0;  // DevCaps, Open; for ShortMsg and Close the handle's device
        MidiOutHandle handle = 0;    // Open: the handle handed out; ShortMsg, Close: passed in
        std::uint32_t value = 0;     // ShortMsg: the packed word; ErrorText: the code
        std::uint32_t result = 0;
        DueTime due{};  // ShortMsg: when it was due
    };

    // Short texts for the codes a system usually knows; codes missing here have no text.
    FakeMidiPlatform();

    // Names as the caps record carries them: up to 32 UTF-16 units.
    std::vector<std::u16string> devices;
    // Full port names by device; a device beyond the list's end is known by its caps name.
    // Asking for them is not logged.
    std::vector<std::string> portNames;
    std::map<std::uint32_t, std::u16string> errorTexts;
    std::vector<Call> calls;
    // Every OutChosen hint, in order (not in calls: a hint is not a call on a device).
    std::vector<std::uint32_t> chosen;

    void AddDevice(std::string_view utf8Name);
    // The next calls of op return these codes, one per call, before behaving normally again.
    // A scripted failure of Open hands out no handle.
    void Script(Op op, std::vector<std::uint32_t> results);
    // Every later call of op returns code (0 stops it); scripted codes come first.
    void RefuseAlways(Op op, std::uint32_t code) { always_[op] = code; }

    // Packed words sent, in order, to the device with this identifier (whatever the handle).
    std::vector<std::uint32_t> SentTo(std::uint32_t deviceId) const;
    // The log as short lines, e.g. "Open 1 -> 0x101", "ShortMsg 0x101 0x00643C90", "Close 0x101".
    std::vector<std::string> Log() const;
    // Calls of one kind.
    int CountOf(Op op) const;
    // Handles handed out and not closed yet.
    const std::set<MidiOutHandle>& OpenHandles() const { return open_handles_; }

    std::uint32_t OutGetNumDevs() override;
    std::uint32_t OutGetDevCaps(std::uint32_t deviceId, MidiOutCaps& caps) override;
    std::uint32_t OutGetPortName(std::uint32_t deviceId, std::string& name) override;
    std::uint32_t OutOpen(MidiOutHandle& handle, std::uint32_t deviceId) override;
    std::uint32_t OutShortMsg(MidiOutHandle handle, std::uint32_t message, DueTime due) override;
    std::uint32_t OutClose(MidiOutHandle handle) override;
    std::uint32_t GetErrorText(std::uint32_t code, std::u16string& text) override;
    void OutChosen(std::uint32_t deviceId) override { chosen.push_back(deviceId); }

    // The input side. Sources are listed in the order of `sources`; an open input whose source
    // leaves the list reports kMidiNoDevice from then on, even after a source of that name comes
    // back (as a port of a restarted program would: a new port under the old name). Input calls
    // are logged apart from the output's (inLog), as "InOpen name -> 1", "InOpen name = 2",
    // "InClose 1".
    std::vector<std::string> sources;
    std::vector<std::string> inLog;
    void AddSource(const std::string& name) { sources.push_back(name); }
    void RemoveSource(const std::string& name);
    // The next InOpen calls return these codes, one per call.
    void ScriptInOpen(std::vector<std::uint32_t> results);
    // Delivers the bytes as a message arriving now on the open input of that source, as its
    // receiving thread would; false when no input of it is open and present.
    bool Inject(const std::string& source, std::vector<std::uint8_t> bytes, DueTime arrival,
                bool hasFrame = false, std::uint32_t frame = 0);
    // Inputs open now (not closed yet), by source name.
    std::vector<std::string> OpenInputs() const;

    std::uint32_t InGetSources(std::vector<std::string>& names) override;
    std::uint32_t InOpen(MidiInHandle& handle, const std::string& name,
                         MidiInputQueue& queue) override;
    std::uint32_t InStatus(MidiInHandle handle) override;
    std::uint32_t InClose(MidiInHandle handle) override;

  private:
    // The scripted or standing code for this call, or kMidiOk when the call may proceed.
    std::uint32_t Forced(Op op);
    std::uint32_t DeviceOf(MidiOutHandle handle) const;

    std::map<Op, std::deque<std::uint32_t>> scripted_;
    std::map<Op, std::uint32_t> always_;
    std::set<MidiOutHandle> open_handles_;
    std::map<MidiOutHandle, std::uint32_t> handle_devices_;
    MidiOutHandle next_handle_ = 0x101;

    struct OpenInput {
        std::string source;
        MidiInputQueue* queue = nullptr;
        bool gone = false;
    };
    std::map<MidiInHandle, OpenInput> inputs_;
    MidiInHandle next_in_handle_ = 1;
    std::deque<std::uint32_t> in_open_results_;
};

}  // namespace mt::test
