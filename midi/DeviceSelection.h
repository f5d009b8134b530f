#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "midi/DeviceBox.h"
#include "sequencer/MidiSender.h"

namespace mt {

class MidiOutSender;
class MidiPlatform;
class TMidiOutput;

inline constexpr const char* kNoDevicesMessage = "No midi devices found, sorry";
inline constexpr const char* kOpenErrorPrefix = "Error : ";

// The device set MidiOut and the choice, in the device box, of the device that receives every
// note. The set lives here from the start-up step that creates it to the shutdown step that
// releases it; while it exists the engine's sender sends through it.
//
// The device the engine opened by playing is never closed here: only a device opened through
// the box (DeviceOpen) is closed, by the next pick and at shutdown. GUI thread only.
class DeviceSelection {
  public:
    // platform: the system's MIDI outputs; sender: the engine's way out. Both must outlive this.
    DeviceSelection(MidiPlatform& platform, MidiOutSender& sender);
    ~DeviceSelection();
    DeviceSelection(const DeviceSelection&) = delete;
    DeviceSelection& operator=(const DeviceSelection&) = delete;

    // The device that receives every Note On and Note Off; the engine reads it at every send.
    std::int32_t DeviceIndex = 0;
    // True while the device at DeviceIndex was opened through the box.
    bool DeviceOpen = false;

    // Null before CreateMidiOut, after ReleaseMidiOut, and when creating it failed.
    TMidiOutput* MidiOut() const { return midiOut_.get(); }

    // MidiOut := a new set listing the system's devices; from now on the engine sends through it.
    // Throws what listing the devices throws, and then no set exists.
    void CreateMidiOut();
    // Refills the box with the devices' names in index order (the box keeps or loses its
    // selection by its own rules; no entry is chosen here). With no devices Play and Stop are
    // hidden and "No midi devices found, sorry" is shown. DeviceIndex 0, DeviceOpen false.
    void FillDeviceList(DeviceBox& box);
    // The box's list is about to open: the devices are listed again as the system has them now
    // (TMidiOutput::Refresh) and the box shows them. The chosen device stays chosen, at its new
    // index, while it is listed; when it is gone, device 0 is chosen and nothing counts as
    // opened through the box. Play and Stop show while there are devices and hide when there are
    // none. Nothing is opened here. Throws what listing throws; then list and box stay as they
    // were.
    void RefreshDeviceList(DeviceBox& box);
    // The user picked an entry. Another entry than the chosen one: the device opened through the
    // box before is closed (an error there leaves at once, to the caller). The chosen entry once
    // more: its device is closed if it is open, whoever opened it, the way a user resets a synth
    // or reconnects a port. Then the picked device is opened. A failed open shows "Error : " with
    // the error's message and refills the box, back on device 0. Before a close the notes
    // sounding on that device are ended there (see SetBeforeClose); a failure of that does not
    // hold the pick up and is thrown once the pick is done.
    void MidiDeviceComboBoxChange(DeviceBox& box);
    // Start-up, after FillDeviceList: the first device with this full port name becomes the
    // chosen one (selected in the box, nothing opened); false, and nothing changed, when no
    // device has that name.
    bool ChooseDevice(const std::string& portName, DeviceBox& box);
    // The full port name of the device at DeviceIndex; empty when there is none.
    std::string ChosenPortName() const;
    // What must happen on a device the box is about to close: the engine ends the notes that
    // sound there. May throw; empty: nothing.
    void SetBeforeClose(std::function<void(MidiDeviceId device)> beforeClose) {
        beforeClose_ = std::move(beforeClose);
    }
    // Shutdown: closes the device at DeviceIndex if it was opened through the box and is open
    // still (after a failure the sender may have closed it already). Throws what closing throws.
    void CloseChosenDevice();
    // Shutdown: the sender lets go of the set first, so that no later tick can reach it, then
    // the set is freed. Devices still open stay open, as the set's destructor leaves them.
    void ReleaseMidiOut();

  private:
    MidiPlatform& platform_;
    MidiOutSender& sender_;
    std::unique_ptr<TMidiOutput> midiOut_;
    std::function<void(MidiDeviceId device)> beforeClose_;
};

}  // namespace mt
