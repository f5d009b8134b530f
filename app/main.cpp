#include <QApplication>
#include <cstdint>
#include <memory>

#include "DefaultMidiPlatform.h"
#include "HudLook.h"
#include "Midi.h"
#include "MidiOutSender.h"
#include "MidiTronkel.h"
#include "TickClock.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Midi Tronkel"));
    mt::hud::InstallHudLook(application);

    // The system's MIDI outputs (the built-in synthesizer first, when it can play). MidiOut is
    // created by the window's start-up, in its place among the start-up steps.
    const std::unique_ptr<mt::MidiPlatform> platform = mt::CreateDefaultMidiPlatform();
    std::unique_ptr<mt::TMidiOutput> midiOut;
    mt::MidiOutSender sender;
    std::int32_t deviceIndex = 0;
    mt::SteadyTickClock clock;

    mt::WindowServices services{sender, deviceIndex, clock};
    services.CreateMidiOut = [&] {
        midiOut = std::make_unique<mt::TMidiOutput>(*platform);
        sender.SetOutput(midiOut.get());
    };
    int result = 0;
    {
        mt::TMidiTronkel window(std::move(services));
        window.show();
        result = QApplication::exec();
    }
    // The window and its timer are gone: nothing can send any more.
    sender.SetOutput(nullptr);
    return result;
}
