#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "midi/MidiPlatform.h"
#include "sequencer/MidiSender.h"

namespace mt {

// The program's general error: the message text is all a caller gets, and all it shows.
class Exception : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One output device of the system: its name (UTF-8), its handle (0 while not open), its
// identity, which no other entry of any set in this process shares, and its full name on the
// system (see MidiPlatform::OutGetPortName), which finds it again in a later listing or run.
struct TMidiDevice {
    std::string Name;
    MidiOutHandle Handle = 0;
    MidiDeviceId Id = kNoDevice;
    std::string PortName;
};

// The set's device list. It changes only when the set lists the system's devices again
// (TMidiOutput::Refresh). Indexing outside the list raises the list's own error, "List index out
// of bounds (<index>)".
class TMidiDeviceList {
  public:
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    const TMidiDevice& operator[](std::int32_t index) const;
    TMidiDevice& operator[](std::int32_t index);
    // Only for filling the list while the set is built or listed again.
    void Add(TMidiDevice device) { items_.push_back(std::move(device)); }
    void Clear() { items_.clear(); }
    // The entry with this identity, or -1 when the list has none.
    std::int32_t IndexOf(MidiDeviceId id) const;
    // The first entry with this full port name, or -1 when the list has none.
    std::int32_t IndexOfPort(const std::string& portName) const;

  private:
    std::vector<TMidiDevice> items_;
};

// A set of MIDI output devices, opened and closed by their index in the list.
class TMidiDevices {
  public:
    TMidiDevices() = default;
    TMidiDevices(const TMidiDevices&) = delete;
    TMidiDevices& operator=(const TMidiDevices&) = delete;
    // Frees the list only: devices still open stay open (the owner closes what it opened).
    virtual ~TMidiDevices();

    virtual void OpenDevice(std::int32_t index) = 0;
    virtual void CloseDevice(std::int32_t index) = 0;

    // Count and names for the device box; entry i is the system's device i.
    const TMidiDeviceList& Devices() const { return devices_; }
    // The code last checked; 0 after construction and after every success.
    std::uint32_t LastResult() const { return lastResult_; }

  protected:
    TMidiDeviceList devices_;
    std::uint32_t lastResult_ = 0;
};

// The system's MIDI output devices through a MidiPlatform, which must outlive the set. Every
// failing platform result becomes an Exception with the platform's own text for the code; a
// code the platform has no text for raises nothing and only shows in LastResult(). Used on one
// thread only.
class TMidiOutput : public TMidiDevices {
  public:
    // Lists every output device by name. Throws when a device's capabilities cannot be read;
    // then no set exists and nothing was opened.
    explicit TMidiOutput(MidiPlatform& platform);

    // Lists the system's devices again, as they are now. A device listed before under the same
    // full port name keeps its identity and its handle wherever it is listed now (equal names
    // pair in order); a device that is gone is closed, whatever its close says, since its port
    // is gone; a new one gets a new identity. Throws, with the list as it was, when a device's
    // capabilities cannot be read.
    void Refresh();
    // Opens the device unless it is open already (then no platform call is made).
    void OpenDevice(std::int32_t index) override;
    // Closes the device and clears its handle; closing a device that is not open passes a null
    // handle to the platform, which refuses it.
    void CloseDevice(std::int32_t index) override;
    // Sends status + data1 * 256 + data2 * 65536, due at `due`, opening the device first when it
    // is not open; with its place on a sequence's grid when `at` is on one
    // (MidiPlatform::OutShortMsgOnGrid). An index outside the list fails with "List index out of
    // bounds (<index>)".
    void SendShort(std::int32_t index, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                   DueTime due = kDueNow, const GridPosition& at = {});
    // The entry's handle, 0 when not open. An index outside the list fails with
    // "<class name>: Device index out of bounds! (<index>)".
    MidiOutHandle DeviceHandle(std::int32_t index) const;
    // Records code in LastResult() and raises the platform's text for a non-zero code.
    void CheckResult(std::uint32_t code);

    // The class's name as error messages show it.
    virtual const char* ClassName() const { return "TMidiOutput"; }

  private:
    // The system's devices as listed now, without identities or handles.
    std::vector<TMidiDevice> List();

    MidiPlatform& platform_;
};

}  // namespace mt
