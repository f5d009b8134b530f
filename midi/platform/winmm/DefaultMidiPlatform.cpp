#include "midi/platform/DefaultMidiPlatform.h"

#include "midi/platform/winmm/WinMmMidiPlatform.h"

namespace mt {

std::unique_ptr<MidiPlatform> CreateDefaultMidiPlatform() {
    return std::make_unique<WinMmMidiPlatform>();
}

}  // namespace mt
