#pragma once

#include <cstdint>

#include "sequencer/MidiSender.h"

namespace mt {

// One short message that came in on the chosen MIDI input: a channel message (Note On/Off,
// Control Change, ...), a system real-time message (F8 Timing Clock, FA Start, FB Continue,
// FC Stop) or a system common message of up to two data bytes (F2 Song Position Pointer).
// Stamped where it arrived, on the thread that received it.
struct MidiInputMessage {
    std::uint8_t Status = 0;
    std::uint8_t Data1 = 0;  // 0 where the message has none
    std::uint8_t Data2 = 0;
    // When it arrived, on the clock due times are on (DueTime: the monotonic clock of the
    // system's periodic wake-up, since its start), so that what follows from it (a note due a
    // fixed time after a pulse, a tap) is placed as exactly as the receiver could tell.
    DueTime Arrival{0};
    // On a back end with an audio clock of its own (JACK): the frame it arrived on, counted as
    // the server counts them (modulo 2^32), which is exacter than Arrival.
    bool HasFrame = false;
    std::uint32_t Frame = 0;
};

}  // namespace mt
