#include "midi/platform/DefaultMidiPlatform.h"

#include <utility>
#include <vector>

#include "midi/CompositeMidiPlatform.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "midi/platform/rtmidi/RtMidiPlatform.h"
#include "midi/platform/synth/SynthMidiPlatform.h"

namespace mt {

std::unique_ptr<MidiPlatform> CreateDefaultMidiPlatform() {
    std::vector<std::unique_ptr<MidiPlatform>> parts;
    parts.push_back(std::make_unique<SynthMidiPlatform>());
    parts.push_back(std::make_unique<RtMidiPlatform>());
    parts.push_back(std::make_unique<JackMidiPlatform>());
    return std::make_unique<CompositeMidiPlatform>(std::move(parts));
}

}  // namespace mt
