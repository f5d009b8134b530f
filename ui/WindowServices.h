#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sequencer/PlaybackEngine.h"
#include "sequencer/TickClock.h"
#include "sequencer/Transport.h"

namespace mt {

class Doorbell;
class LinkSession;
class MidiListener;
class MidiRouter;
class RegistryStore;

// What the main window is given from outside, so the program, the tests and the benchmark can
// each hand in their own. Everything referred to must outlive the window.
struct WindowServices {
    // Where the engine's notes go: the router below, or a stand-in when there is none.
    MidiSender& Sender;
    TickClock& Clock;
    // The default error report; empty means the window's message box.
    std::function<void(const std::string& message)> ReportError{};
    // CircleButton1Click: shows the help window.
    std::function<void()> ShowHelp{};
    // PayPalClick: opens the donation page.
    std::function<void()> OpenDonationPage{};
    // The last step of CloseButton1Click; empty means ending the application's event loop.
    std::function<void()> Terminate{};
    // The device set MidiOut and the device choice; Sender is then this router. Null: no device
    // box work, and Sender is ready as given.
    MidiRouter* Devices = nullptr;
    // Where EasyRegistry1 keeps the window position and the device; null: nothing is read or
    // written.
    std::shared_ptr<RegistryStore> SettingsStore{};
    // Under a session manager the devices are listed only once the session has opened (its name
    // names the program's client of the MIDI system): start-up leaves that to RestoreChoices.
    bool DevicesAfterSession = false;
    // The transport shared with other programs (JACK's), for "Follow JACK Transport" and "JACK
    // Tempo Master"; null where the system has none, and the two switches are then not offered.
    Transport* SharedTransport = nullptr;
    // The Ableton Link session for "Ableton Link"; null where the program was built without Link
    // (the switch then says so).
    LinkSession* Link = nullptr;
    // The plain message box of the device choice and of what an opened pattern file held that
    // the grid could not keep; empty means a modal box on the window.
    std::function<void(const std::string& text)> ShowMessage{};
    // Asks the user where to open a pattern from (save false) or save it to (save true),
    // starting at `proposal` (a folder to open from, a file path to save to); UTF-8 paths, empty
    // when the user cancels. Empty means Qt's file dialog.
    std::function<std::string(bool save, const std::string& proposal)> ChoosePatternFile{};
    // The MIDI input ("MIDI Input" in the panel's menu, MIDI learn on Play, Stop and Tap BPM);
    // null: neither is offered. InputDoorbell: rung by the input's receiving thread for each
    // message, watched by the window (its listener's waker); null: the window looks at the
    // input every few milliseconds while one is open.
    MidiListener* Input = nullptr;
    Doorbell* InputDoorbell = nullptr;
};

}  // namespace mt
