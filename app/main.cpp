#include <QApplication>
#include <cstdint>

#include "HudLook.h"
#include "MidiTronkel.h"
#include "TickClock.h"

namespace {

// TODO(midi): replace by TMidiOutput over RtMidiPlatform once the MIDI back end is in.
class SilentSender : public mt::MidiSender {
  public:
    void SendShort(std::int32_t, std::uint8_t, std::uint8_t, std::uint8_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Midi Tronkel"));
    mt::hud::InstallHudLook(application);

    SilentSender sender;
    std::int32_t deviceIndex = 0;
    mt::SteadyTickClock clock;
    mt::TMidiTronkel window(mt::WindowServices{sender, deviceIndex, clock, {}, {}, {}, {}});
    window.show();
    return QApplication::exec();
}
