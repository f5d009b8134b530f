#include <QApplication>

#include "app/Project1.h"
#include "midi/platform/DefaultMidiPlatform.h"
#include "settings/DefaultRegistryStore.h"
#include "ui/controls/HudLook.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Every message box of the program carries this caption.
    QApplication::setApplicationDisplayName(QStringLiteral("Midi Tronkel"));
    mt::hud::InstallHudLook(application);

    // The built-in synthesizer first, when it can play, then the system's MIDI ports; the
    // settings in the user's configuration folder.
    mt::Project1 program(mt::CreateDefaultMidiPlatform(), mt::CreateDefaultRegistryStore());
    return program.Run();
}
