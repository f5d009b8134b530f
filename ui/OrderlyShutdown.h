#pragma once

#include <QPoint>
#include <functional>
#include <memory>

#include "ui/ErrorReporting.h"

namespace mt {

class MidiRouter;
class PlaybackEngine;
class ProgramSettings;

// The orderly end of the program, run once whichever way the program ends first: the settings
// are written, every sounding note is ended, the device chosen in the box is closed, MidiOut is
// released, and the application is told to end. Every step is attempted whatever failed before
// it, so a refused Note Off neither keeps the other notes sounding nor the device open; the first
// failure is then reported as asked, before the end.
//
// Makes no call to the window system, so that it also serves when the display has gone.
class OrderlyShutdown {
  public:
    struct Parts {
        PlaybackEngine& Engine;
        ErrorReporting& Errors;
        // Without a store nothing is written; without devices nothing is closed or released.
        ProgramSettings& Settings;
        MidiRouter* Devices = nullptr;
        // Ends the application's event loop.
        std::function<void()> Terminate{};
    };

    explicit OrderlyShutdown(Parts parts) : parts_(std::move(parts)) {}

    // position: the window's last known place. terminate false: the process is ending already.
    // Never throws.
    void Run(QPoint position, ShutdownReport report, bool terminate);
    bool Done() const { return done_; }
    // The settings the program keeps, written now: the position, the chosen device's index and,
    // beside it, its full port name (a run without devices keeps the name of the last one). The
    // settings component reports nothing; throws only what the device owner throws.
    void WriteSettings(QPoint position);

  private:
    Parts parts_;
    // Set by the first run: every later way of ending finds it done.
    bool done_ = false;
};

}  // namespace mt
