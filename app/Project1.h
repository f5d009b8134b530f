#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "app/Lifecycle.h"
#include "conductor/LinkSession.h"
#include "midi/MidiListener.h"
#include "midi/MidiRouter.h"
#include "sequencer/TickClock.h"
#include "sequencer/Transport.h"
#include "system/Doorbell.h"
#include "system/Shell.h"
#include "system/WebPageLauncher.h"

namespace mt {

class MidiPlatform;
class NsmSession;
class RegistryStore;
class TMidiTronkel;
class THelp;

// How the program meets a session manager (NSM): its address as NSM_URL gives it (empty: there
// is none), what names the program's clients of the MIDI system once the session says how, and
// the name the manager starts the program by.
struct SessionOptions {
    std::string Url;
    std::function<void(const std::string& name)> NameClients;
    std::string ExecutableName;
};

// The program as it comes up and goes down: the lifecycle that turns every way of ending into the
// orderly shutdown, the main window (whose creation runs its start-up), then the hidden help
// window; Run() then runs the message loop. Needs the application object to exist.
//
// One way of ending passes by the event loop: when the connection to the display breaks (the
// session ends, the X server goes away), Qt's X11 plugin ends the process with exit(), without a
// close event or aboutToQuit. So while a Project1 exists, the end of the process runs its orderly
// shutdown too (EndWithoutDisplay), on the thread that made it.
class Project1 {
  public:
    // platform: the system's MIDI outputs; store: where the settings are kept; shell: how web
    // pages are opened (the platform's own when none is given); session: the session manager, if
    // there is one (an address it cannot use is told on standard error and left out).
    // transport: the transport shared with other programs, if the system has one.
    Project1(std::unique_ptr<MidiPlatform> platform, std::shared_ptr<RegistryStore> store,
             std::unique_ptr<Shell> shell = nullptr, SessionOptions session = {},
             std::shared_ptr<Transport> transport = nullptr);
    ~Project1();
    Project1(const Project1&) = delete;
    Project1& operator=(const Project1&) = delete;

    // Runs the message loop until the program is told to end, and returns its exit code. When
    // the end was asked for while the program started, the loop is not entered at all.
    int Run();

    // The main window: set as soon as its memory exists, before its creation runs, so whatever
    // that creation reaches can find it.
    TMidiTronkel* MidiTronkel = nullptr;
    // The help window, owned by the main window; hidden until the help button shows it.
    THelp* Help = nullptr;

    MidiRouter& Devices() { return devices_; }
    MidiListener& Input() { return *input_; }
    // The session manager's side of the program; null without one.
    NsmSession* Session() const;

    // The orderly shutdown when the process ends under the program: notes silenced, settings
    // written with the last position the window was told of, a failure on standard error; then
    // the MIDI platform is let go, which delivers what was sent before the process is gone.
    // Makes no call to the window system. Runs once; the program cannot go on afterwards.
    void EndWithoutDisplay();

  private:
    std::unique_ptr<MidiPlatform> platform_;
    // Outlives the window; once the platform is gone it reaches no server.
    std::shared_ptr<Transport> transport_;
    // Outlives the window; joins no network until the user turns "Ableton Link" on.
    std::unique_ptr<LinkSession> link_ = MakeAbletonLinkSession();
    std::unique_ptr<Shell> shell_;
    WebPageLauncher launcher_;
    WebPageSettings webPages_;
    SteadyTickClock clock_;
    MidiRouter devices_;
    // The MIDI input and the doorbell its receiving thread rings; the doorbell outlives it.
    std::unique_ptr<Doorbell> doorbell_ = CreateDoorbell();
    std::unique_ptr<MidiListener> input_;
    Lifecycle lifecycle_;
    // An NsmSession where sessions are supported and one was asked for.
    std::unique_ptr<QObject> session_;
};

}  // namespace mt
