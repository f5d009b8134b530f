#include <QApplication>
#include <cstdlib>
#include <filesystem>

#include "app/Desktop.h"
#include "app/Project1.h"
#include "midi/platform/DefaultMidiPlatform.h"
#include "midi/platform/PortNames.h"
#include "settings/DefaultRegistryStore.h"
#include "ui/controls/HudLook.h"

int main(int argc, char** argv) {
    // The program takes no command line. Qt reads options of its own from it (-platform,
    // -stylesheet, -reverse, -qwindowtitle …) that would change the program, so the application
    // object gets the program's name only. The QT_QPA_PLATFORM variable still chooses the
    // platform.
    char fallbackName[] = "miditronkel";
    int qtArgc = 1;
    char* qtArgv[] = {argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName, nullptr};
    mt::PreferPlatform();
    const bool paintingPreferred = mt::PreferPaintingWithoutSharedMemory();
    QApplication application(qtArgc, qtArgv);
    mt::ForgetPaintingPreference(paintingPreferred);
    // No application display name: Qt would append it to every window title the window system
    // shows. The message boxes carry the program's title "Midi Tronkel" themselves.
    mt::PresentToDesktop();
    mt::hud::InstallHudLook(application);

    // The built-in synthesizer first, when it can play, then the system's MIDI ports; the
    // settings in the user's configuration folder.
    // Started by a session manager (NSM_URL names it), the program joins its session, and its
    // clients of the MIDI system take the name the session gives.
    mt::SessionOptions session;
    if (const char* url = std::getenv("NSM_URL"); url != nullptr && *url != '\0') {
        session.Url = url;
        session.NameClients = &mt::SetOwnClientName;
        session.ExecutableName = std::filesystem::path(qtArgv[0]).filename().string();
    }
    std::shared_ptr<mt::Transport> transport;
    auto platform = mt::CreateDefaultMidiPlatform(&transport);
    mt::Project1 program(std::move(platform), mt::CreateDefaultRegistryStore(), nullptr,
                         std::move(session), std::move(transport));
    return program.Run();
}
