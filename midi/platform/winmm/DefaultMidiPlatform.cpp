#include "midi/platform/DefaultMidiPlatform.h"

#include "midi/platform/winmm/WinMmMidiPlatform.h"

namespace mt {

std::unique_ptr<MidiPlatform> CreateDefaultMidiPlatform(std::shared_ptr<Transport>* transport) {
    if (transport != nullptr) {
        transport->reset();
    }
    return std::make_unique<WinMmMidiPlatform>();
}

}  // namespace mt
