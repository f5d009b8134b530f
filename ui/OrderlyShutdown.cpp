#include "ui/OrderlyShutdown.h"

#include <exception>
#include <string>

#include "midi/MidiRouter.h"
#include "sequencer/PlaybackEngine.h"
#include "settings/ProgramSettings.h"

namespace mt {

void OrderlyShutdown::WriteSettings(QPoint position) {
    // Each write is attempted whatever became of the one before.
    if (parts_.Settings.Kept()) {
        const std::int32_t device = parts_.Devices != nullptr ? parts_.Devices->DeviceIndex() : 0;
        parts_.Settings.SetInteger(kSettingFormTop, position.y());
        parts_.Settings.SetInteger(kSettingFormLeft, position.x());
        parts_.Settings.SetInteger(kSettingDevice, device);
    }
    // Beside the index, the name that finds the device again. A run without devices keeps the
    // name of the last one for the next.
    if (parts_.Settings.Kept() && parts_.Devices != nullptr) {
        const std::string portName = parts_.Devices->ChosenPortName();
        if (!portName.empty()) {
            parts_.Settings.SetText(kSettingDeviceName, portName);
        }
    }
}

void OrderlyShutdown::Run(QPoint position, ShutdownReport report, bool terminate) {
    // Every way of ending comes here; the first one does the work, so the notes are silenced and
    // the position saved exactly once. As every step below is attempted, a later way of ending
    // loses nothing by finding it done.
    if (done_) {
        return;
    }
    done_ = true;
    std::string failure;
    const auto attempt = [&failure](auto&& step) {
        try {
            step();
        } catch (const std::exception& error) {
            if (failure.empty()) {
                failure = error.what();
            }
        } catch (...) {
            if (failure.empty()) {
                failure = "Unknown error";
            }
        }
    };
    // The settings come first: whatever fails later, the position is kept.
    attempt([this, position] { WriteSettings(position); });
    attempt([this] { parts_.Engine.AllNotesOff(); });
    // The receivers of the MIDI clock stop with the program.
    attempt([this] { parts_.Engine.StopClock(); });
    if (parts_.Devices != nullptr) {
        attempt([this] { parts_.Devices->CloseChosenDevice(); });
        // Timer1 keeps ticking until the loop ends; from here on its sends go nowhere.
        attempt([this] { parts_.Devices->ReleaseMidiOut(); });
    }
    if (!failure.empty()) {
        parts_.Errors.ReportAtEnd(report, failure);
    }
    if (terminate && parts_.Terminate) {
        parts_.Terminate();
    }
}

}  // namespace mt
