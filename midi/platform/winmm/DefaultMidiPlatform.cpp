#include "midi/platform/DefaultMidiPlatform.h"

#include <utility>
#include <vector>

#include "midi/CompositeMidiPlatform.h"
#include "midi/platform/winmm/WinMmMidiPlatform.h"
#if MT_BUILT_IN_SYNTH
#include "midi/platform/synth/SynthMidiPlatform.h"
#endif

namespace mt {

// The built-in synthesizer first, as on Linux, then Windows' own MIDI outputs (among them its
// software synthesizer, which sounds about a tenth of a second late).
std::unique_ptr<MidiPlatform> CreateDefaultMidiPlatform(std::shared_ptr<Transport>* transport) {
    if (transport != nullptr) {
        transport->reset();
    }
#if MT_BUILT_IN_SYNTH
    std::vector<std::unique_ptr<MidiPlatform>> parts;
    parts.push_back(std::make_unique<SynthMidiPlatform>());
    parts.push_back(std::make_unique<WinMmMidiPlatform>());
    return std::make_unique<CompositeMidiPlatform>(std::move(parts));
#else
    return std::make_unique<WinMmMidiPlatform>();
#endif
}

}  // namespace mt
