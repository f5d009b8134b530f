#include <QApplication>

#include "app/Desktop.h"
#include "app/Project1.h"
#include "midi/platform/DefaultMidiPlatform.h"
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
    mt::Project1 program(mt::CreateDefaultMidiPlatform(), mt::CreateDefaultRegistryStore());
    return program.Run();
}
