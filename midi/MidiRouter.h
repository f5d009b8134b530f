#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "midi/DeviceBox.h"
#include "sequencer/MidiSender.h"

namespace mt {

class MidiPlatform;
class TMidiOutput;

inline constexpr const char* kNoDevicesMessage = "No midi devices found, sorry";
inline constexpr const char* kOpenErrorPrefix = "Error : ";

// What the window says once the chosen device plays again after it failed: what it plays into.
std::string PlaysAgainText(const std::string& deviceName);

// The one owner of the way out: the device set MidiOut with its list and its refresh, the device
// chosen in the device box, what the box opened, and the failing device that is held back and
// opened again. The engine asks it for the chosen device when a note starts and sends by device
// identity with the time the message is due; the device box only tells it which entry was picked.
//
// The set lives here from the start-up step that creates it to the shutdown step that releases
// it; before and after, every send goes nowhere without a word (the timer may still tick between
// the release and the end of the message loop).
//
// The device the engine opened by playing is never closed by a pick of another device: only a
// device opened through the box (DeviceOpen) is closed, by the next pick and at shutdown.
//
// A device whose server or port went away fails every send on its old handle, even once the
// service is back. So a send failing because the device or its service is gone closes the device
// (whatever that close says), and a later send opens it again: playing goes on by itself when the
// device returns. Opening a missing device is not free, so after such a failure sends to that
// device fail at once with the same message for a second, and only then is the open tried again
// (at once, when something else opened the device meanwhile). A device that is gone and no longer
// the chosen one takes its notes with it: its sends are dropped without a word, so that a Note Off
// owed to it never holds up the device the user plays now. Whenever the choice changes, or the
// list it is in, the platform hears which device is chosen (a hint: nothing is opened by it).
//
// The user hears of such an episode once, and only what is true: its first failure is thrown to
// the caller, who reports it; when the reason changes on the way (a restarted server is up again
// before the port the device is comes back) or the device plays again, the report is corrected
// (SetCorrectReport) rather than joined by another one that would be stale by the time it is
// read. GUI thread only.
class MidiRouter : public MidiSender {
  public:
    static constexpr std::int64_t kReopenIntervalMs = 1000;

    // platform: the system's MIDI outputs, which must outlive this. nowMs: a monotonic clock in
    // milliseconds for the reopen rule; empty means std::chrono::steady_clock.
    explicit MidiRouter(MidiPlatform& platform, std::function<std::int64_t()> nowMs = {});
    ~MidiRouter() override;
    MidiRouter(const MidiRouter&) = delete;
    MidiRouter& operator=(const MidiRouter&) = delete;

    // The chosen device; kNoDevice while there is no set or no device.
    MidiDeviceId ChosenDevice() const override;
    // TMidiOutput::SendShort to wherever the set lists the device now, errors included; nothing
    // while there is no set or when the set does not list the device.
    void Send(MidiDeviceId device, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
              DueTime due) override;
    // Tells the platform the choice again (MidiPlatform::OutChosen), so that the chosen device is
    // ready again for the first note.
    void PlayStarts() override;
    // Send, with the message's place on its sequence's grid passed on to the platform.
    void SendOnGrid(MidiDeviceId device, std::uint8_t status, std::uint8_t data1,
                    std::uint8_t data2, DueTime due, const GridPosition& at) override;

    // The platform's frame clock (MidiPlatform::OutFrameClock): where a sequence laid on frames
    // an input stamped goes out. Never opens anything.
    bool FrameClockNow(FrameClock& clock) override;

    // Null before CreateMidiOut, after ReleaseMidiOut, and when creating it failed.
    TMidiOutput* MidiOut() const { return midiOut_.get(); }
    // The chosen device's entry in the list (the stored "Device" value); 0 when none is chosen.
    std::int32_t DeviceIndex() const;
    // True while the chosen device was opened through the box.
    bool DeviceOpen() const { return deviceOpen_; }
    // True from a send that failed because the chosen device is gone until a send gets through:
    // a failure that repeats on every tick belongs to one episode.
    bool Failing() const { return failing_ && failedDevice_ == chosen_; }

    // MidiOut := a new set listing the system's devices. Throws what listing the devices throws,
    // and then no set exists.
    void CreateMidiOut();
    // Refills the box with the devices' names in index order (the box keeps or loses its
    // selection by its own rules; no entry is chosen here). With no devices Play and Stop are
    // hidden and "No midi devices found, sorry" is shown. Device 0 is chosen, nothing counts as
    // opened through the box.
    void FillDeviceList(DeviceBox& box);
    // The box's list is about to open: the devices are listed again as the system has them now
    // (TMidiOutput::Refresh) and the box shows them. The chosen device stays chosen while it is
    // listed; when it is gone, device 0 is chosen and nothing counts as opened through the box.
    // Play and Stop show while there are devices; when there are none, playing stops first (see
    // SetStopPlaying), then they are hidden. Nothing is opened here. Throws what listing throws;
    // then list and box stay as they were.
    void RefreshDeviceList(DeviceBox& box);
    // The user picked entry `index`, in the list, by the wheel or by the keyboard. Another entry
    // than the chosen one: the device opened through the box before is closed (an error there
    // leaves at once, to the caller). The chosen entry once more: its device is closed if it is
    // open, whoever opened it, the way a user resets a synth or reconnects a port. Then the picked
    // device is opened. A failed open shows "Error : " with the error's message and refills the
    // box, back on device 0. Before a close the notes sounding on that device are ended there
    // (see SetBeforeClose); a failure of that does not hold the pick up and is thrown once the
    // pick is done.
    void Pick(std::int32_t index, DeviceBox& box);
    // Start-up, after FillDeviceList: the first device with this full port name becomes the
    // chosen one (selected in the box, nothing opened); false, and nothing changed, when no
    // device has that name.
    bool ChooseDevice(const std::string& portName, DeviceBox& box);
    // The chosen device's full port name; empty when there is none.
    std::string ChosenPortName() const;
    // What must happen on a device the box is about to close: the engine ends the notes that
    // sound there. May throw; empty: nothing.
    void SetBeforeClose(std::function<void(MidiDeviceId device)> beforeClose) {
        beforeClose_ = std::move(beforeClose);
    }
    // What must happen before Play and Stop are hidden because no device is left: the transport
    // stops and every note ends. May throw; empty: nothing.
    void SetStopPlaying(std::function<void()> stopPlaying) {
        stopPlaying_ = std::move(stopPlaying);
    }
    // How a report of the chosen device's failure is made true again: the text `was`, reported
    // before, is to say `now`; `over` when the device plays again (then `now` is
    // PlaysAgainText). The text thrown with `now` is not to be reported again. Empty: nothing.
    void SetCorrectReport(
        std::function<void(const std::string& was, const std::string& now, bool over)> correct) {
        correct_ = std::move(correct);
    }
    // Shutdown: closes the chosen device if it was opened through the box and is open still
    // (after a failure it may be closed already). Throws what closing throws.
    void CloseChosenDevice();
    // Shutdown: the set is freed and from now on every send goes nowhere. Devices still open stay
    // open, as the set's destructor leaves them.
    void ReleaseMidiOut();

  private:
    // The chosen device's entry, -1 when it is not listed.
    std::int32_t ChosenIndex() const;
    // Device 0 of the list, or none.
    void ChooseFirst();
    // The chosen device is this one now, and the platform hears of it (MidiPlatform::OutChosen),
    // so that a device slow to get ready is ready before the first note.
    void Choose(MidiDeviceId device);
    // Tells the platform where the chosen device is listed now; kNoChosenDevice when nowhere.
    void TellPlatformTheChoice();
    // The chosen device failed with this text (thrown next); corrects the episode's report when
    // it said something else.
    void FailedWith(const std::string& text);
    // The chosen device took a message: an episode's report is corrected to say so.
    void GotThrough(std::int32_t index);

    MidiPlatform& platform_;
    std::function<std::int64_t()> nowMs_;
    std::unique_ptr<TMidiOutput> midiOut_;
    MidiDeviceId chosen_ = kNoDevice;
    bool deviceOpen_ = false;
    std::function<void(MidiDeviceId device)> beforeClose_;
    std::function<void()> stopPlaying_;
    std::function<void(const std::string& was, const std::string& now, bool over)> correct_;
    // What the episode of the chosen device's failures has told the user; empty outside one.
    std::string told_;
    // The last failure of a device that is gone: the device, its message and when it may be
    // opened again.
    bool failing_ = false;
    MidiDeviceId failedDevice_ = kNoDevice;
    std::string failure_;
    std::int64_t retryAtMs_ = 0;
};

}  // namespace mt
