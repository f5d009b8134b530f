#include "midi/platform/DefaultMidiPlatform.h"

#include <utility>
#include <vector>

#include "midi/CompositeMidiPlatform.h"
#include "midi/platform/jack/JackMidiPlatform.h"
#include "midi/platform/rtmidi/RtMidiPlatform.h"
#include "midi/platform/synth/SynthMidiPlatform.h"

namespace mt {

std::unique_ptr<MidiPlatform> CreateDefaultMidiPlatform(std::shared_ptr<Transport>* transport) {
    std::vector<std::unique_ptr<MidiPlatform>> parts;
    // The soundfont is loaded once the synthesizer is chosen (the window tells the stored choice
    // at start-up), and leaves memory while another device plays.
    SynthMidiPlatformOptions synth;
    synth.preload = false;
    parts.push_back(std::make_unique<SynthMidiPlatform>(std::move(synth)));
    parts.push_back(std::make_unique<RtMidiPlatform>());
    auto jack = std::make_unique<JackMidiPlatform>();
    if (transport != nullptr) {
        *transport = jack->TransportControl();
    }
    parts.push_back(std::move(jack));
    return std::make_unique<CompositeMidiPlatform>(std::move(parts));
}

}  // namespace mt
