#pragma once

#include <memory>

#include "midi/MidiPlatform.h"
#include "sequencer/Transport.h"

namespace mt {

// The MIDI platform the program uses. On Linux: the built-in synthesizer first, when a soundfont
// is installed, so that device 0 makes sound on a machine without any MIDI port; then the
// system's ports: the ALSA sequencer's through RtMidi, then JACK's through our own output. Never
// throws for a missing service: an absent soundfont, ALSA sequencer or JACK server only means
// fewer devices. On Windows: the system's own outputs through the multimedia library, whose list
// holds the system's software synthesizer.
//
// transport, when given, receives the shared transport of this system where it has one (JACK's,
// through the JACK back end's client), null where it has none (Windows).
std::unique_ptr<MidiPlatform> CreateDefaultMidiPlatform(
    std::shared_ptr<Transport>* transport = nullptr);

}  // namespace mt
