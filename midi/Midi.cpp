/*
 * Keeps a list of the platform's output devices and turns open, close and send calls by index into
 * platform calls on the entry's handle. List positions equal the platform's device numbers, so an
 * index goes to OutOpen as it is. Results of reading capabilities, opening, closing by index and
 * sending pass through CheckResult, which records the code and throws the platform's text for a
 * failure. A refresh gathers the whole new listing before touching the old one, then carries
 * identities and handles over by port name.
 */
#include "midi/Midi.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <utility>

#include "base/Utf16.h"

namespace mt {
namespace {

// The platform's error text buffer holds 128 UTF-16 units including the closing NUL.
constexpr std::size_t kErrorTextUnits = 127;

// Without a NUL, find returns npos, which min turns into the full length, so the whole text is
// kept.
std::u16string_view UpToNul(std::u16string_view text) {
    return text.substr(0, std::min(text.find(u'\0'), text.size()));
}

// Identities are never handed out twice in a process, so a voice's device is never mistaken for
// a device of a later listing.
MidiDeviceId NewDeviceId() {
    // The increment comes before the value is handed out, so kNoDevice itself is not the first
    // identity.
    static std::atomic<MidiDeviceId> last{kNoDevice};
    return ++last;
}

}  // namespace

const TMidiDevice& TMidiDeviceList::operator[](std::int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw Exception("List index out of bounds (" + std::to_string(index) + ")");
    }
    return items_[static_cast<std::size_t>(index)];
}

TMidiDevice& TMidiDeviceList::operator[](std::int32_t index) {
    // Goes through the const overload so that both share one bounds check.
    return const_cast<TMidiDevice&>(std::as_const(*this)[index]);
}

std::int32_t TMidiDeviceList::IndexOf(MidiDeviceId id) const {
    if (id == kNoDevice) {
        return -1;
    }
    const auto found = std::find_if(items_.begin(), items_.end(),
                                    [id](const TMidiDevice& device) { return device.Id == id; });
    return found == items_.end() ? -1 : static_cast<std::int32_t>(found - items_.begin());
}

std::int32_t TMidiDeviceList::IndexOfPort(const std::string& portName) const {
    const auto found = std::find_if(
        items_.begin(), items_.end(),
        [&portName](const TMidiDevice& device) { return device.PortName == portName; });
    return found == items_.end() ? -1 : static_cast<std::int32_t>(found - items_.begin());
}

TMidiDevices::~TMidiDevices() = default;

TMidiOutput::TMidiOutput(MidiPlatform& platform) : platform_(platform) {
    for (TMidiDevice& device : List()) {
        device.Id = NewDeviceId();
        devices_.Add(std::move(device));
    }
}

std::vector<TMidiDevice> TMidiOutput::List() {
    std::vector<TMidiDevice> listed;
    const std::uint32_t count = platform_.OutGetNumDevs();
    for (std::uint32_t id = 0; id < count; ++id) {
        MidiOutCaps caps;
        // A throw here leaves devices_ untouched, since the entries are still in a local vector.
        CheckResult(platform_.OutGetDevCaps(id, caps));
        // A name that fills all 32 units has no NUL and is taken whole.
        const std::u16string_view name(caps.szPname, std::size(caps.szPname));
        std::string shown = Utf16ToUtf8(UpToNul(name));
        // A device without a full name of its own is known by the name it shows.
        std::string portName;
        // Bypasses CheckResult because a missing port name has a fallback and must not end the
        // listing.
        if (platform_.OutGetPortName(id, portName) != kMidiOk) {
            portName = shown;
        }
        listed.push_back({std::move(shown), 0, kNoDevice, std::move(portName)});
    }
    return listed;
}

void TMidiOutput::Refresh() {
    std::vector<TMidiDevice> listed = List();
    std::vector<bool> kept(static_cast<std::size_t>(devices_.Count()), false);
    for (TMidiDevice& device : listed) {
        for (std::int32_t old = 0; old < devices_.Count(); ++old) {
            // Each old entry is taken once: with two old ports "A" and three new ones, the first
            // two pair in order and the third gets a new identity. Without kept, all three would
            // share one handle.
            if (!kept[static_cast<std::size_t>(old)] && devices_[old].PortName == device.PortName) {
                kept[static_cast<std::size_t>(old)] = true;
                device.Id = devices_[old].Id;
                device.Handle = devices_[old].Handle;
                break;
            }
        }
        if (device.Id == kNoDevice) {
            device.Id = NewDeviceId();
        }
    }
    // Must run before Clear, which discards these handles.
    for (std::int32_t old = 0; old < devices_.Count(); ++old) {
        if (!kept[static_cast<std::size_t>(old)] && devices_[old].Handle != 0) {
            // Its port is gone: the close may well be refused, and there is nothing to keep.
            platform_.OutClose(devices_[old].Handle);
        }
    }
    devices_.Clear();
    for (TMidiDevice& device : listed) {
        devices_.Add(std::move(device));
    }
    // An empty listing never reaches CheckResult, so an earlier failure code would otherwise
    // remain.
    lastResult_ = kMidiOk;
}

void TMidiOutput::OpenDevice(std::int32_t index) {
    if (DeviceHandle(index) != 0) {
        return;
    }
    MidiOutHandle handle = 0;
    const std::uint32_t result = platform_.OutOpen(handle, static_cast<std::uint32_t>(index));
    CheckResult(result);
    // A failure without text raises nothing; the entry must still stay closed then.
    if (result == kMidiOk) {
        devices_[index].Handle = handle;
    }
}

void TMidiOutput::CloseDevice(std::int32_t index) {
    const std::uint32_t result = platform_.OutClose(DeviceHandle(index));
    CheckResult(result);
    // After a refused close the handle stays, so the entry still counts as open.
    if (result == kMidiOk) {
        devices_[index].Handle = 0;
    }
}

void TMidiOutput::SendShort(std::int32_t index, std::uint8_t status, std::uint8_t data1,
                            std::uint8_t data2, DueTime due, const GridPosition& at) {
    // The list's own bounds check comes first here, so a bad index raises its error and not
    // DeviceHandle's.
    if (devices_[index].Handle == 0) {
        OpenDevice(index);
    }
    // The status goes in the lowest byte: 0x90, 0x3C, 0x64 become 0x643C90.
    const std::uint32_t message = static_cast<std::uint32_t>(status) |
                                  (static_cast<std::uint32_t>(data1) << 8) |
                                  (static_cast<std::uint32_t>(data2) << 16);
    CheckResult(at.OnGrid() ? platform_.OutShortMsgOnGrid(DeviceHandle(index), message, due, at)
                            : platform_.OutShortMsg(DeviceHandle(index), message, due));
}

MidiOutHandle TMidiOutput::DeviceHandle(std::int32_t index) const {
    if (index < 0 || index > devices_.Count() - 1) {
        throw Exception(std::string(ClassName()) + ": Device index out of bounds! (" +
                        std::to_string(index) + ")");
    }
    return devices_[index].Handle;
}

void TMidiOutput::CheckResult(std::uint32_t code) {
    // Stored before any throw, so that a catching caller, such as MidiOutSender, can read the code
    // from LastResult.
    lastResult_ = code;
    if (code == kMidiOk) {
        return;
    }
    std::u16string text;
    if (platform_.GetErrorText(code, text) != 0) {
        return;
    }
    throw Exception(Utf16ToUtf8(UpToNul(text).substr(0, kErrorTextUnits)));
}

}  // namespace mt
