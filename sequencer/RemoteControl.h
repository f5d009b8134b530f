#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sequencer/MidiInputMessage.h"

namespace mt {

// A MIDI message bound to a control of the window by MIDI learn: a Note On or a Control Change,
// by its channel and its note or controller number. Pressing the pad (Note On with a velocity,
// Control Change with a value above 0) acts as a click; releasing it (Note Off, Note On with
// velocity 0, value 0) does nothing.
struct RemoteBinding {
    std::uint8_t Status = 0;  // 0x90 | channel, or 0xB0 | channel
    std::uint8_t Number = 0;  // note or controller

    bool operator==(const RemoteBinding&) const = default;

    // The binding a message makes when learning: a pressed Note On or Control Change; others
    // make none.
    static std::optional<RemoteBinding> LearnFrom(const MidiInputMessage& message);
    // True for a press of this binding's note or controller on its channel.
    bool PressedBy(const MidiInputMessage& message) const;
    // As a setting: "Note 10 36" or "CC 1 20" (channel 1 to 16, number); FromSetting reads it
    // back, nullopt for anything else.
    std::string ToSetting() const;
    static std::optional<RemoteBinding> FromSetting(const std::string& text);
    // For people: "Note 36, channel 10", "CC 20, channel 1".
    std::string Describe() const;
};

// Stop pressed twice within half a second is a panic: every note ended, and All Notes Off on all
// channels of the device.
class StopPanic {
  public:
    static constexpr std::int64_t kWithinMs = 500;
    // A press of Stop at nowMs; true when it makes a panic. A panic's press does not start
    // another pair.
    bool Press(std::int64_t nowMs);

  private:
    std::optional<std::int64_t> last_;
};

}  // namespace mt
