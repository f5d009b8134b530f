#include "app/Project1.h"

#include <QApplication>
#include <QPixmap>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "midi/MidiPlatform.h"
#include "settings/RegistryStore.h"
#include "ui/Help.h"
#include "ui/MidiTronkel.h"
#ifdef MIDITRONKEL_NSM
#include <unistd.h>

#include <cstdio>

#include "app/NsmSession.h"
#include "settings/DesignedSettings.h"
#include "settings/SessionRegistryStore.h"
#endif

namespace mt {
namespace {

// The program that the end of the process must still shut down, and the thread it runs on.
Project1* running = nullptr;
std::thread::id runningThread;

extern "C" void EndOfProcess() {
    // exit() called on another thread would race the program's own; that one is left alone.
    if (running != nullptr && std::this_thread::get_id() == runningThread) {
        running->EndWithoutDisplay();
    }
}

}  // namespace

Project1::Project1(std::unique_ptr<MidiPlatform> platform, std::shared_ptr<RegistryStore> store,
                   std::unique_ptr<Shell> shell, [[maybe_unused]] SessionOptions session,
                   std::shared_ptr<Transport> transport)
    : platform_(std::move(platform)),
      transport_(std::move(transport)),
      shell_(shell ? std::move(shell) : CreatePlatformShell()),
      launcher_(*shell_),
      devices_(*platform_),
      input_(std::make_unique<MidiListener>(*platform_, nullptr, doorbell_.get())) {
#ifdef MIDITRONKEL_NSM
    // Under a session manager the settings are the session's, held in memory until the session
    // opens (or turns out not to), and the devices wait for the session's name.
    std::unique_ptr<NsmClient> sessionClient;
    std::shared_ptr<SessionRegistryStore> sessionSettings;
    if (!session.Url.empty()) {
        try {
            sessionClient = std::make_unique<NsmClient>(session.Url, NsmClient::Handlers{});
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "%s; going on without a session manager\n", failure.what());
        }
    }
    if (sessionClient) {
        sessionSettings = std::make_shared<SessionRegistryStore>(SettingsRoot(), std::move(store));
        store = sessionSettings;
    }
#endif
    WindowServices services{devices_, clock_};
    services.Devices = &devices_;
    services.SharedTransport = transport_.get();
    services.Link = link_.get();
    services.Input = input_.get();
    services.InputDoorbell = doorbell_.get();
    services.SettingsStore = std::move(store);
#ifdef MIDITRONKEL_NSM
    services.DevicesAfterSession = sessionClient != nullptr;
#endif
    // The result is not shown: with no browser registered the click simply does nothing.
    services.OpenDonationPage = [this] { launcher_.OpenWebPage(webPages_.DonationPageUrl); };
    services.ShowHelp = [this] { Help->ShowOver(*MidiTronkel); };

    // The reference exists before the window is created, as the window's start-up may run event
    // loops (its message boxes) in which other handlers run.
    void* memory = ::operator new(sizeof(TMidiTronkel));
    MidiTronkel = static_cast<TMidiTronkel*>(memory);
    try {
        new (memory) TMidiTronkel(std::move(services));
    } catch (...) {
        MidiTronkel = nullptr;
        ::operator delete(memory);
        throw;
    }
    lifecycle_.Attach(*MidiTronkel);

    Help = new THelp([] { return QPixmap(QString::fromLatin1(THelp::kPictureResource)); },
                     MidiTronkel);

    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(&EndOfProcess); });
    running = this;
    runningThread = std::this_thread::get_id();

#ifdef MIDITRONKEL_NSM
    if (sessionClient) {
        auto nsm = std::make_unique<NsmSession>(
            std::move(sessionClient),
            NsmSession::Parts{*MidiTronkel, &devices_, *sessionSettings,
                              std::move(session.NameClients), session.ExecutableName,
                              static_cast<std::int32_t>(::getpid()), session.Url});
        nsm->Start();
        session_ = std::move(nsm);
    }
#endif
}

NsmSession* Project1::Session() const {
#ifdef MIDITRONKEL_NSM
    return static_cast<NsmSession*>(session_.get());
#else
    return nullptr;
#endif
}

void Project1::EndWithoutDisplay() {
    if (running == this) {
        running = nullptr;
    }
    MidiTronkel->EndProgram(ShutdownReport::StandardError, false);
    // The input stops reading before its platform goes.
    input_->Choose(std::string());
    platform_.reset();
}

Project1::~Project1() {
    if (running == this) {
        running = nullptr;
    }
    // The session reaches into the window; it goes first.
    session_.reset();
    // The window (and the help window it owns) goes first, with its timer: nothing can send
    // after this. The device set, if the shutdown has not released it, goes with devices_.
    delete MidiTronkel;
    MidiTronkel = nullptr;
    Help = nullptr;
}

int Project1::Run() {
    if (lifecycle_.EndRequested()) {
        return 0;
    }
    MidiTronkel->show();
    return QApplication::exec();
}

}  // namespace mt
