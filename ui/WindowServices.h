#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "PlaybackEngine.h"
#include "TickClock.h"

namespace mt {

// What the main window is given from outside, so the program, the tests and the benchmark can
// each hand in their own. Everything referred to must outlive the window.
struct WindowServices {
    // Where the engine's notes go.
    MidiSender& Sender;
    // DeviceIndex: the device box writes it, the engine reads it at every send.
    std::int32_t& DeviceIndex;
    TickClock& Clock;
    // The default error report; empty means the window's message box.
    std::function<void(const std::string& message)> ReportError{};
    // CircleButton1Click: shows the help window.
    std::function<void()> ShowHelp{};
    // PayPalClick: opens the donation page.
    std::function<void()> OpenDonationPage{};
    // The last step of CloseButton1Click; empty means ending the application's event loop.
    std::function<void()> Terminate{};
    // Start-up's step that creates the device set MidiOut behind Sender; may throw, which ends
    // start-up there as any failing step does. Empty: Sender is ready as given.
    std::function<void()> CreateMidiOut{};
};

}  // namespace mt
