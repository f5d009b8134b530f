#include "DefaultMidiPlatform.h"

#include <utility>
#include <vector>

#include "CompositeMidiPlatform.h"
#include "RtMidiPlatform.h"
#include "SynthMidiPlatform.h"

namespace mt {

std::unique_ptr<MidiPlatform> CreateDefaultMidiPlatform() {
    std::vector<std::unique_ptr<MidiPlatform>> parts;
    parts.push_back(std::make_unique<SynthMidiPlatform>());
    parts.push_back(std::make_unique<RtMidiPlatform>());
    return std::make_unique<CompositeMidiPlatform>(std::move(parts));
}

}  // namespace mt
